// get_song_info as the host's playlist thread calls it: each entry asked
// with is_our_file, then get_song_info.  A player that answers songInfo
// queries costs the thread a process per entry; one that hangs costs it
// the query's bound; neither holds the host's other threads.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "bench/bench.h"

namespace vbench {
namespace {

// ns of one get_song_info; *title gets the title.
double timed_song_info(InputPlugin *ip, std::string path, std::string *title) {
  char *t = nullptr;
  int length = -1;
  int64_t t0 = now_ns();
  ip->get_song_info(path.data(), &t, &length);
  int64_t t1 = now_ns();
  *title = t ? t : "";
  free(t);
  return static_cast<double>(t1 - t0);
}

// Fills a playlist of n entries of one extension: per entry, ns in
// get_song_info.  The titles are the player's (answers) or the files'.
std::vector<double> fill(InputPlugin *ip, Workdir &w, int n, bool answers) {
  std::vector<double> t;
  for (int i = 0; i < n; i++) {
    std::string p = w.path(fmt("song%04d.sng", i));
    std::string expect = answers ? "Artist - Title" : fmt("song%04d", i);
    ip->is_our_file(p.data());
    std::string title;
    t.push_back(timed_song_info(ip, p, &title));
    if (title != expect) {
      fprintf(stderr, "vell-bench: %s: title %s, not %s\n", p.c_str(),
              title.c_str(), expect.c_str());
      exit(1);
    }
  }
  return t;
}

// A plain posix_spawn of the player's program and a wait for it: the cost
// of the one process each entry needs.
std::vector<double> plain_runs(int n) {
  std::vector<double> t;
  std::string prog = program("songinfo");
  for (int i = 0; i < n; i++) {
    const char *const argv[] = {prog.c_str(), "songInfo", "song.sng", nullptr};
    int64_t t0 = now_ns();
    pid_t pid;
    int fd = spawn_reading(prog.c_str(), argv, &pid);
    if (fd >= 0) close(fd);
    wait_child(pid);
    t.push_back(static_cast<double>(now_ns() - t0));
  }
  return t;
}

// ns of each cached is_our_file and get_time on this thread while run()
// runs on another.
std::vector<double> beside(InputPlugin *ip, const std::string &cached,
                           const std::function<void()> &run) {
  std::atomic<bool> done{false};
  std::thread other([&] {
    run();
    done = true;
  });
  std::vector<double> t;
  std::string p = cached;
  while (!done || t.size() < 100) {
    int64_t t0 = now_ns();
    ip->is_our_file(p.data());
    ip->get_time();
    t.push_back(static_cast<double>(now_ns() - t0));
    sleep_ns(1000000);
  }
  other.join();
  return t;
}

}  // namespace

std::vector<Row> song_info_figures(const Options &o) {
  const int files = o.quick ? 50 : 1000, hangs = o.quick ? 1 : 5;
  std::vector<Row> rows;

  std::vector<double> answering, plain, spawns;
  {
    Workdir w(Players{{"info", "songinfo"}});
    InputPlugin *ip = w.load(o.plugin, bench_output());
    answering = fill(ip, w, files, true);
  }
  {
    Workdir w(Players{{"plain", "songinfo"}});
    InputPlugin *ip = w.load(o.plugin, bench_output());
    plain = fill(ip, w, files, false);
  }
  spawns = plain_runs(files);
  Row r = over_anchor("playlist fill: get_song_info per entry, player answers",
                      fmt("%d entries", files), answering,
                      "a plain spawn and wait of the player", spawns, 2e6);
  double total = 0;
  for (double x : answering) total += x;
  r.measured += fmt(", all %.2f s", total / 1e9);
  r.anchor += fmt("; today's answer (no songinfo): p50 %.1f us",
                  percentile(plain, 50) / 1e3);
  rows.push_back(r);

  std::vector<double> hung, quiet, held;
  {
    Workdir w(Players{{"info", "songinfo"}});
    InputPlugin *ip = w.load(o.plugin, bench_output());
    std::string cached = w.path("cached.sng");
    ip->is_our_file(cached.data());
    std::string hang = w.path("hang.sng");
    quiet = beside(ip, cached, [] { sleep_ns(200000000); });
    held = beside(ip, cached, [&] {
      for (int i = 0; i < hangs; i++) {
        std::string title;
        hung.push_back(timed_song_info(ip, hang, &title));
      }
    });
  }
  Row h;
  h.figure = "host thread in get_song_info, player hangs";
  h.measured = fmt("%d calls: p50 %.1f ms, max %.1f ms", hangs,
                   percentile(hung, 50) / 1e6, percentile(hung, 100) / 1e6);
  h.anchor = "the query's bound, 1000 ms";
  h.value = fmt("+%.1f ms", percentile(hung, 100) / 1e6 - 1000);
  h.goal = "max <= bound + 100 ms";
  h.met = percentile(hung, 100) <= 1100e6;
  rows.push_back(h);
  Row b;
  b.figure = "another thread meanwhile: cached is_our_file + get_time";
  b.measured = fmt("%zu calls: p50 %.1f us, p99 %.1f us", held.size(),
                   percentile(held, 50) / 1e3, percentile(held, 99) / 1e3);
  b.anchor = fmt("the same, nothing else running: p50 %.1f us, p99 %.1f us",
                 percentile(quiet, 50) / 1e3, percentile(quiet, 99) / 1e3);
  b.value =
      fmt("%+.1f us", (percentile(held, 99) - percentile(quiet, 99)) / 1e3);
  b.goal = "p99 <= anchor's p99 + 100 us";
  b.met = percentile(held, 99) <= percentile(quiet, 99) + 100e3;
  rows.push_back(b);
  return rows;
}

}  // namespace vbench
