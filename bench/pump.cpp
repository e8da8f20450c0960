// The pump's throughput and the start of playback, against the same player
// read straight from here.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "bench/bench.h"

namespace vbench {
namespace {

constexpr int block = 2048;

long thread_waits() {
  rusage ru;
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_nvcsw;
}

}  // namespace

// Plays path until get_time reports the end; ns from play.  *waits: the
// times the pump blocked, from its first block to its last.
double play_to_end(InputPlugin *ip, const std::string &path, long bytes,
                   long *waits) {
  reset_output(Room::always);
  std::string p = path;
  int64_t t0 = now_ns();
  ip->play_file(p.data());
  // As a host's main loop asks, often enough to end within a millisecond.
  while (ip->get_time() != -1) sleep_ns(1000000);
  int64_t t1 = now_ns();
  ip->stop();
  PumpUsage first, last;
  stream_usage(&first, &last);
  *waits = last.voluntary_switches - first.voluntary_switches;
  if (output_counters().bytes != bytes) {
    fprintf(stderr, "vell-bench: pump delivered %ld of %ld bytes\n",
            output_counters().bytes.load(), bytes);
    abort();
  }
  return static_cast<double>(t1 - t0);
}

namespace {

// The same player, read with a plain loop of 2048-byte reads; ns from the
// spawn to the end of the stream.  *waits: the times the loop blocked.
double read_to_end(const std::string &path, long bytes, long *waits) {
  std::string prog = "players/pcm";
  const char *const argv[] = {"foo", "play", path.c_str(), nullptr};
  char buf[block];
  long total = 0;
  int64_t t0 = now_ns();
  pid_t pid;
  int fd = spawn_reading(prog.c_str(), argv, &pid);
  if (fd < 0) abort();
  long w0 = thread_waits();
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) total += n;
  int64_t t1 = now_ns();
  *waits = thread_waits() - w0;
  close(fd);
  wait_child(pid);
  if (total != bytes) abort();
  return static_cast<double>(t1 - t0);
}

// play to the first write_audio, in ns.
double play_to_first_write(InputPlugin *ip, const std::string &path) {
  reset_output(Room::always);
  std::string p = path;
  int64_t t0 = now_ns();
  ip->play_file(p.data());
  int64_t deadline = t0 + 5000000000;
  while (output_counters().first_write_ns == 0 && now_ns() < deadline)
    sleep_ns(50000);
  int64_t t1 = output_counters().first_write_ns;
  ip->stop();
  if (t1 == 0) abort();
  return static_cast<double>(t1 - t0);
}

}  // namespace

// The player's own start-up: spawn to its first block read from the pipe.
double spawn_to_first_block(const std::string &path) {
  const char *const argv[] = {"foo", "play", path.c_str(), nullptr};
  char buf[block];
  int64_t t0 = now_ns();
  pid_t pid;
  int fd = spawn_reading("players/pcm", argv, &pid);
  if (fd < 0) abort();
  int got = 0;
  for (ssize_t n; got < block && (n = read(fd, buf + got, block - got)) > 0;)
    got += static_cast<int>(n);
  int64_t t1 = now_ns();
  kill(pid, SIGKILL);
  close(fd);
  wait_child(pid);
  if (got != block) abort();
  return static_cast<double>(t1 - t0);
}

std::vector<Row> pump_figures(const Options &o) {
  Workdir w(Players{{"pcm", "pcm"}});
  InputPlugin *ip = w.load(o.plugin, bench_output());
  // The first file of .pcm runs the probe and the claim query; every later
  // one is a cache hit, as a host's play after its is_our_file is.
  std::string warm = w.path("warm.pcm");
  if (!ip->is_our_file(warm.data())) abort();

  std::vector<Row> rows;
  {
    const long bytes = o.quick ? 8L << 20 : 256L << 20;
    const int runs = o.quick ? 2 : 15;
    std::string path = w.path(fmt("fast-%ld.pcm", bytes));
    std::vector<double> plugin, plain, plugin_waits, plain_waits;
    long pw, aw;
    play_to_end(ip, path, bytes, &pw);  // warm the caches and the allocator
    read_to_end(path, bytes, &aw);
    // Each playback side by side with a plain read of its own, started
    // together, so that whatever the machine does hits both alike.
    for (int i = 0; i < runs; i++) {
      double t = 0;
      std::thread reader([&] { t = read_to_end(path, bytes, &aw); });
      plugin.push_back(play_to_end(ip, path, bytes, &pw));
      reader.join();
      plain.push_back(t);
      plugin_waits.push_back(static_cast<double>(pw));
      plain_waits.push_back(static_cast<double>(aw));
    }
    double blocks = static_cast<double>(bytes) / block;
    double mib = static_cast<double>(bytes) / (1 << 20);
    double tp = mib / (median(plugin) / 1e9), ta = mib / (median(plain) / 1e9);
    // Each playback against the plain read beside it.
    std::vector<double> ratios;
    for (int i = 0; i < runs; i++) ratios.push_back(plain[i] / plugin[i]);
    double ratio = median(ratios);
    Row row;
    row.figure = "pump throughput";
    row.measured =
        fmt("%.0f MiB/s (%.0f MiB in %.0f ms), %.3f pipe waits/block", tp, mib,
            median(plugin) / 1e6, median(plugin_waits) / blocks);
    row.anchor = fmt("2048-byte read loop %.0f MiB/s, %.3f waits/block", ta,
                     median(plain_waits) / blocks);
    row.value = fmt("x %.3f (runs %.3f-%.3f)", ratio, percentile(ratios, 0),
                    percentile(ratios, 100));
    row.goal = ">= 0.90";
    row.met = ratio >= 0.9;
    rows.push_back(row);
  }
  {
    const int runs = o.quick ? 4 : 50;
    std::string path = w.path("block.pcm");
    std::vector<double> plugin, plain;
    for (int i = 0; i < runs; i++) {
      if (i % 2 == 0) {
        plugin.push_back(play_to_first_write(ip, path));
        plain.push_back(spawn_to_first_block(path));
      } else {
        plain.push_back(spawn_to_first_block(path));
        plugin.push_back(play_to_first_write(ip, path));
      }
    }
    double mp = median(plugin), ma = median(plain);
    std::vector<double> extra;
    for (int i = 0; i < runs; i++) extra.push_back(plugin[i] - plain[i]);
    double added = median(extra);
    Row row;
    row.figure = "start latency";
    row.measured = fmt("play to 1st write_audio %.3f ms (p90 %.3f)", mp / 1e6,
                       percentile(plugin, 90) / 1e6);
    row.anchor = fmt("spawn to 1st block %.3f ms (p90 %.3f)", ma / 1e6,
                     percentile(plain, 90) / 1e6);
    row.value = fmt("+%.3f ms", added / 1e6);
    row.goal = "<= +2 ms";
    row.met = added <= 2e6;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace vbench
