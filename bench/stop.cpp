// How long stop keeps the host's thread, in each state of playback.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "bench/bench.h"

namespace vbench {
namespace {

struct State {
  const char *name;
  const char *file;
  Room room;
  std::function<bool()> reached;  // the pump is in the state
  bool polls;           // the prescribed pump sleeps 10 ms at a time in it
  bool paused = false;  // the host pauses once the state is reached
};

}  // namespace

// The anchor: the prescribed stop without the plugin, on the same player in
// the same state.  A thread polls a flag every 10 ms where the pump does so;
// stop clears the flag, joins the thread, closes the pipe, sleeps 10 ms and
// then reaps the player, or kills and reaps it if it is still there.  ns,
// after delay ns in the state.
double by_the_book_stop(const std::string &path, bool polls, int64_t delay) {
  const char *const argv[] = {"foo", "play", path.c_str(), nullptr};
  pid_t pid;
  int fd = spawn_reading("players/pcm", argv, &pid);
  if (fd < 0) abort();
  std::atomic<bool> going{true};
  std::thread pump;
  if (polls)
    pump = std::thread([&] {
      while (going) usleep(10000);
    });
  sleep_ns(delay);
  int64_t t0 = now_ns();
  going = false;
  if (pump.joinable()) pump.join();
  close(fd);
  usleep(10000);
  int st;
  if (waitpid(pid, &st, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    wait_child(pid);
  }
  return static_cast<double>(now_ns() - t0);
}

namespace {

// The player's own time to go: from the close of its pipe, while it streams,
// to its exit on the broken pipe.  ns, after delay ns of streaming.
double player_exit_time(const std::string &path, int64_t delay) {
  const char *const argv[] = {"foo", "play", path.c_str(), nullptr};
  pid_t pid;
  int fd = spawn_reading("players/pcm", argv, &pid);
  if (fd < 0) abort();
  sleep_ns(delay);
  int64_t t0 = now_ns();
  close(fd);
  wait_child(pid);
  return static_cast<double>(now_ns() - t0);
}

bool wait_for(const std::function<bool()> &cond) {
  int64_t deadline = now_ns() + 5000000000;
  while (!cond()) {
    if (now_ns() > deadline) return false;
    sleep_ns(100000);
  }
  return true;
}

}  // namespace

std::vector<Row> stop_figures(const Options &o) {
  Workdir w(Players{{"pcm", "pcm"}});
  InputPlugin *ip = w.load(o.plugin, bench_output());
  std::string warm = w.path("warm.pcm");
  if (!ip->is_our_file(warm.data())) abort();
  OutputCounters &c = output_counters();

  const State states[] = {
      {"streaming", "endless.pcm", Room::always, [&] { return c.writes >= 64; },
       false},
      // The pump has asked for room twice: it sleeps between the asks.
      {"waiting for room", "endless.pcm", Room::never,
       [&] { return c.frees >= 2; }, true},
      // The short last block has gone out: the stream has ended and the
      // output still plays.
      {"draining", "short.pcm", Room::draining,
       [&] { return c.writes >= 2 && c.last_length < 2048; }, true},
      // Nothing to see from outside: the pump waits on the pipe.
      {"player silent", "silent.pcm", Room::always, [] { return true; }, false},
      // The host's own ALSA output: full, it has started, and the pump
      // waits for room.
      {"host ALSA output full", "endless.pcm", Room::host_alsa,
       [] { return host_alsa_model().started(); }, true},
      // A 2 s song, all written and told: the output plays it, the pump
      // has nothing more to do.
      {"host ALSA, end written", "fast-352800.pcm", Room::host_alsa,
       [&] { return c.writes >= 2 && c.last_length < 2048; }, true},
      {"host ALSA, paused", "fast-352800.pcm", Room::host_alsa,
       [&] { return c.writes >= 2 && c.last_length < 2048; }, true, true},
  };

  const int runs = o.quick ? 4 : 120;
  std::mt19937 rng(20261221);
  std::uniform_int_distribution<int64_t> phase(0, 10000000);
  std::vector<Row> rows;
  for (const State &s : states) {
    std::string path = w.path(s.file);
    const bool streaming = &s == &states[0];
    std::vector<double> t, model, exits;
    for (int i = 0; i < runs; i++) {
      // Anywhere in the pump's 10 ms sleep, not always at its start.
      int64_t delay = 2000000 + phase(rng);
      model.push_back(by_the_book_stop(path, s.polls, delay));
      if (streaming) exits.push_back(player_exit_time(path, delay));
      reset_output(s.room);
      ip->play_file(path.data());
      if (!wait_for(s.reached)) {
        fprintf(stderr, "vell-bench: state %s not reached\n", s.name);
        abort();
      }
      if (s.paused) ip->pause(1);
      sleep_ns(delay);
      int64_t t0 = now_ns();
      ip->stop();
      t.push_back(static_cast<double>(now_ns() - t0));
    }
    Row row;
    row.figure = std::string("stop latency, ") + s.name;
    double p99 = percentile(t, 99);
    row.measured =
        fmt("p50 %.2f ms, p99 %.2f ms, max %.2f ms (%d runs)",
            percentile(t, 50) / 1e6, p99 / 1e6, percentile(t, 100) / 1e6, runs);
    double m99 = percentile(model, 99);
    row.anchor = fmt("by-the-book stop%s: p50 %.2f, p99 %.2f ms",
                     s.polls ? " after a 10 ms poll" : "",
                     percentile(model, 50) / 1e6, m99 / 1e6);
    row.value = fmt("p99 %.2f ms", p99 / 1e6);
    row.goal = "p99 <= 21 ms";
    row.met = p99 <= 21e6;
    // The stated bound is the anchor's nominal 20 ms (10 ms) plus 1 ms.
    row.met_vs_anchor = p99 <= m99 + 1e6;
    rows.push_back(row);
    if (!streaming) continue;

    // The player goes on the broken pipe: stop waits for it no longer than
    // it takes to go.
    rows.push_back(over_anchor("  player gone on broken pipe", "stop", t,
                               "the player's own exit after its pipe closed",
                               exits, 2e6));
  }
  return rows;
}

}  // namespace vbench
