/*
 * Clocks, order statistics, per-thread scheduler counts and text for the result rows. Durations
 * stay in nanoseconds until over_anchor divides them by 1e6 to print milliseconds. percentile
 * sorts a copy of its own, so the caller's samples keep their order.
 */
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <cmath>

#include "bench/bench.h"

namespace vbench {

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleep_ns(int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000),
              static_cast<long>(ns % 1000000000)};
  // When a signal cuts the sleep short, nanosleep leaves the remainder in ts and the loop sleeps
  // just that.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

double median(std::vector<double> v) { return percentile(std::move(v), 50); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  // Nearest rank: the smallest value with at least p % of the samples at or
  // below it.
  size_t rank = static_cast<size_t>(std::ceil(p / 100 * v.size()));
  // p = 0 gives rank 0, raised to 1 for the minimum; p = 99 of 120 samples gives ceil(118.8) =
  // 119, the second largest.
  if (rank < 1) rank = 1;
  return v[std::min(rank, v.size()) - 1];
}

bool thread_schedstat(pid_t tid, double *cpu_ns, long *slices) {
  std::string p = fmt("/proc/self/task/%d/schedstat", tid);
  FILE *f = fopen(p.c_str(), "r");
  // A thread that has exited has no such entry: false, with both outputs left unwritten.
  if (!f) return false;
  unsigned long long run = 0, wait = 0, n = 0;
  bool ok = fscanf(f, "%llu %llu %llu", &run, &wait, &n) == 3;
  fclose(f);
  *cpu_ns = static_cast<double>(run);
  *slices = static_cast<long>(n);
  return ok;
}

std::string fmt(const char *format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  // Longer text is cut to 511 characters.
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

Row over_anchor(const std::string &figure, const std::string &what,
                const std::vector<double> &t, const std::string &anchor,
                const std::vector<double> &a, double slack_ns) {
  Row r;
  r.figure = figure;
  double t50 = percentile(t, 50), a50 = percentile(a, 50);
  r.measured = fmt("%s%sp50 %.2f ms, p99 %.2f ms", what.c_str(),
                   what.empty() ? "" : " ", t50 / 1e6, percentile(t, 99) / 1e6);
  r.anchor = fmt("%s: p50 %.2f, p99 %.2f ms", anchor.c_str(), a50 / 1e6,
                 percentile(a, 99) / 1e6);
  r.value = fmt("+%.2f ms", (t50 - a50) / 1e6);
  r.goal = fmt("p50 <= anchor + %.0f ms", slack_ns / 1e6);
  r.met = t50 <= a50 + slack_ns;
  return r;
}

}  // namespace vbench
