// Seeking: how long seek keeps the host's thread, how soon the sound comes
// from the new place, and what the info channel costs the pump.
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <random>

#include "bench/bench.h"

namespace vbench {
namespace {

bool wait_until(const std::function<bool()> &cond) {
  int64_t deadline = now_ns() + 5000000000;
  while (!cond()) {
    if (now_ns() > deadline) return false;
    sleep_ns(50000);
  }
  return true;
}

// seek on the host thread, and from it to the first block at the new place,
// against the by-the-book stop and the player's own start.
std::vector<Row> seek_rows(const Options &o, InputPlugin *ip, Workdir &w) {
  const int runs = o.quick ? 4 : 120;
  std::string path = w.path("talk-endless.pcm");
  OutputCounters &c = output_counters();
  reset_output(Room::realtime);
  ip->play_file(path.data());
  if (!wait_until([&] { return c.writes >= 16; })) abort();
  std::mt19937 rng(20261221);
  std::uniform_int_distribution<int64_t> phase(0, 10000000);
  std::vector<double> call, sound, stop_anchor, start_anchor;
  for (int i = 0; i < runs; i++) {
    int64_t delay = 2000000 + phase(rng);
    stop_anchor.push_back(by_the_book_stop(path, true, delay));
    start_anchor.push_back(spawn_to_first_block(path));
    long flushes = c.flushes;
    sleep_ns(delay);
    int64_t t0 = now_ns();
    ip->seek(1 + i % 500);
    int64_t t1 = now_ns();
    if (!wait_until([&] { return c.flushes > flushes && c.flush_write_ns; }))
      abort();
    call.push_back(static_cast<double>(t1 - t0));
    sound.push_back(static_cast<double>(c.flush_write_ns - t0));
  }
  ip->stop();

  std::vector<Row> rows;
  Row r;
  r.figure = "seek, host thread";
  double p99 = percentile(call, 99), a99 = percentile(stop_anchor, 99);
  r.measured = fmt("p50 %.3f ms, p99 %.3f ms (%d runs)",
                   percentile(call, 50) / 1e6, p99 / 1e6, runs);
  r.anchor = fmt("by-the-book stop after a 10 ms poll: p50 %.2f, p99 %.2f ms",
                 percentile(stop_anchor, 50) / 1e6, a99 / 1e6);
  r.value = fmt("p99 %.3f ms", p99 / 1e6);
  r.goal = "p99 <= stop's p99 + 2 ms";
  r.met = p99 <= a99 + 2e6;
  rows.push_back(r);

  // The old player's exit, the flush and one 10 ms wait for room at most.
  rows.push_back(over_anchor("seek to first block at the new place", "", sound,
                             "the player's own start to its first block",
                             start_anchor, 12e6));
  return rows;
}

// The pump with a player that speaks on the info channel and with one that
// doesn't, taking turns: throughput and the pump's CPU per MiB.
std::vector<Row> channel_rows(const Options &o, InputPlugin *ip, Workdir &w) {
  const long bytes = o.quick ? 8L << 20 : 256L << 20;
  const int runs = o.quick ? 2 : 15;
  std::string quiet = w.path(fmt("fast-%ld.pcm", bytes));
  std::string talks = w.path(fmt("talk-fast-%ld.pcm", bytes));
  std::vector<double> tq, tt, cq, ct, ratios, cpu_ratios;
  long waits;
  play_to_end(ip, quiet, bytes, &waits);  // warm up
  auto cpu = [] {
    PumpUsage first, last;
    stream_usage(&first, &last);
    return last.cpu_s - first.cpu_s;
  };
  // Each first in every other pair, so that neither always follows the
  // other.
  for (int i = 0; i < runs; i++) {
    double a = 0, b = 0;
    for (int k = 0; k < 2; k++) {
      if ((i + k) % 2 == 0) {
        a = play_to_end(ip, quiet, bytes, &waits);
        cq.push_back(cpu());
      } else {
        b = play_to_end(ip, talks, bytes, &waits);
        ct.push_back(cpu());
      }
    }
    tq.push_back(a);
    tt.push_back(b);
    ratios.push_back(a / b);
    if (cq.back() > 0) cpu_ratios.push_back(ct.back() / cq.back());
  }
  double mib = static_cast<double>(bytes) / (1 << 20);
  std::vector<Row> rows;
  Row r;
  r.figure = "pump throughput, player on the channel";
  r.measured = fmt("%.0f MiB/s", mib / (median(tt) / 1e9));
  r.anchor = fmt("a player that says nothing, in turn: %.0f MiB/s",
                 mib / (median(tq) / 1e9));
  double ratio = median(ratios);
  r.value = fmt("%.2fx", ratio);
  // Two players that both say nothing differ by up to 10 % here.
  r.goal = ">= 0.90x";
  r.met = ratio >= 0.90;
  rows.push_back(r);
  Row u;
  u.figure = "  pump CPU, player on the channel";
  double mt = median(ct) / mib * 1e6, mq = median(cq) / mib * 1e6;
  u.measured = fmt("%.0f us/MiB", mt);
  u.anchor = fmt("a player that says nothing: %.0f us/MiB", mq);
  double cpu_ratio = cpu_ratios.empty() ? 0 : median(cpu_ratios);
  u.value = fmt("%.2fx", cpu_ratio);
  u.goal = "<= 1.10x";
  u.met = !cpu_ratios.empty() && cpu_ratio <= 1.10;
  rows.push_back(u);
  return rows;
}

}  // namespace

std::vector<Row> seek_figures(const Options &o) {
  Workdir w(Players{{"pcm", "pcm"}});
  InputPlugin *ip = w.load(o.plugin, bench_output());
  std::string warm = w.path("warm.pcm");
  if (!ip->is_our_file(warm.data())) abort();
  std::vector<Row> rows = seek_rows(o, ip, w);
  for (Row &r : channel_rows(o, ip, w)) rows.push_back(r);
  return rows;
}

}  // namespace vbench
