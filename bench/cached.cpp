// is_our_file on extensions the plugin has already seen: a walk of the
// caches of 31 players owning 8 extensions each, with no process run.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <thread>

#include "bench/bench.h"

namespace vbench {
namespace {

long file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// The calling thread's CPU time, in ns: what a call costs the thread,
// whoever else wants the CPU meanwhile.
int64_t thread_cpu_ns() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Times reps calls of is_our_file on each of paths; per call, in ns of the
// clock given.
double time_calls(InputPlugin *ip, std::vector<std::string> &paths, int reps,
                  int *claimed, int64_t (*clock)() = now_ns) {
  int64_t t0 = clock();
  int sum = 0;
  for (int r = 0; r < reps; r++)
    for (auto &p : paths) sum += ip->is_our_file(p.data());
  int64_t t1 = clock();
  *claimed = sum;
  return static_cast<double>(t1 - t0) /
         (static_cast<double>(reps) * static_cast<double>(paths.size()));
}

}  // namespace

std::vector<Row> cached_lookup_figures(const Options &o) {
  const int owners = o.quick ? 4 : 31, exts = o.quick ? 2 : 8;
  Players players;
  for (int i = 0; i < owners; i++)
    players.push_back({fmt("p%02d", i), "owner"});
  Workdir w(players);
  InputPlugin *ip = w.load(o.plugin, bench_output());

  // Teach the caches: each extension goes through the probe and the claim
  // queries once.
  std::vector<std::string> paths;
  for (int i = 0; i < owners; i++)
    for (int e = 0; e < exts; e++) {
      paths.push_back(w.path(fmt("song.p%02d%c", i, 'a' + e)));
      if (!ip->is_our_file(paths.back().data())) {
        fprintf(stderr, "vell-bench: %s not claimed\n", paths.back().c_str());
        abort();
      }
    }

  // From here on any program run leaves a byte in the log.
  std::string log = w.path("runs.log");
  setenv("VELL_BENCH_RUNLOG", log.c_str(), 1);
  long spawns = spawn_times().calls;

  const int rounds = o.quick ? 20 : 400, reps = 10;
  std::vector<double> per_call;
  int claimed = 0;
  for (int r = 0; r < rounds; r++) {
    per_call.push_back(time_calls(ip, paths, reps, &claimed));
    if (claimed != reps * static_cast<int>(paths.size())) abort();
  }
  // The dearest extension: the one whose lookup walks the most of the
  // caches.
  double worst = 0;
  for (auto &p : paths) {
    std::vector<std::string> one{p};
    std::vector<double> t;
    for (int r = 0; r < 15; r++)
      t.push_back(time_calls(ip, one, 100, &claimed));
    worst = std::max(worst, median(t));
  }
  // Three host threads at once, each on its own copy of the paths, against
  // one thread alone, both in thread CPU time (the machine may have fewer
  // cores than threads).
  const int threads = 3;
  auto cpu_rounds = [&](std::vector<std::string> own) {
    std::vector<double> t;
    int n = 0;
    for (int r = 0; r < rounds; r++) {
      t.push_back(time_calls(ip, own, reps, &n, thread_cpu_ns));
      if (n != reps * static_cast<int>(own.size())) abort();
    }
    return median(t);
  };
  double alone = cpu_rounds(paths);
  std::vector<double> each(threads);
  std::vector<std::thread> pool;
  for (int k = 0; k < threads; k++)
    pool.emplace_back([&, k] { each[k] = cpu_rounds(paths); });
  for (auto &th : pool) th.join();
  double dearest_thread = *std::max_element(each.begin(), each.end());

  long runs = file_size(log) + (spawn_times().calls - spawns);
  unsetenv("VELL_BENCH_RUNLOG");

  std::vector<Row> rows;
  Row mean;
  mean.figure = "cached lookup";
  double m = median(per_call);
  mean.measured =
      fmt("%.0f ns a call, mean over all %zu exts", m, paths.size());
  mean.anchor =
      fmt("%d players x %d exts; %ld processes run", owners, exts, runs);
  mean.value = fmt("%.3f us/call", m / 1e3);
  mean.goal = "<= 0.3 us, no process";
  mean.met = m <= 300 && runs == 0;
  rows.push_back(mean);

  Row shared;
  shared.figure = fmt("  %d threads at once", threads);
  shared.measured =
      fmt("CPU %.0f / %.0f / %.0f ns a call", each[0], each[1], each[2]);
  shared.anchor = fmt("one thread alone: CPU %.0f ns a call", alone);
  shared.value = fmt("x %.2f", dearest_thread / alone);
  shared.goal = "<= x 2 each";
  shared.met = dearest_thread <= 2 * alone;
  rows.push_back(shared);

  // The lookup walks the entries in order and stops at the first match:
  // the oldest extension of the last entry walks all of them.
  Row dear;
  dear.figure = "  dearest cached ext";
  dear.measured = fmt("%.0f ns a call", worst);
  dear.anchor = fmt("walks all %zu cached exts", paths.size());
  dear.value = fmt("%.3f us/call", worst / 1e3);
  dear.goal = "<= 1 us";
  dear.met = worst <= 1000;
  rows.push_back(dear);
  return rows;
}

}  // namespace vbench
