// vell-bench: loads the real plugin through our host and prints one table
// of what it costs the host, each figure against an anchor taken in the
// same run.  --quick runs every figure briefly, to check that it runs.
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "bench/bench.h"

namespace {

// Takes the first "model name" line of /proc/cpuinfo; a machine whose file has no such line, or
// where it can't be opened, gives "unknown".
std::string cpu_model() {
  std::ifstream f("/proc/cpuinfo");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("model name", 0) == 0) {
      // The value follows a colon and one space, hence the + 2.
      size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  return "unknown";
}

// Goes over the rows twice: the widths must be known before the heading can be printed.
void print(const std::vector<vbench::Row> &rows) {
  // Starts from the lengths of the five headings, so a column is never narrower than its title,
  // even with no rows.
  size_t w[5] = {6, 8, 6, 6, 4};
  for (auto &r : rows) {
    w[0] = std::max(w[0], r.figure.size());
    w[1] = std::max(w[1], r.measured.size());
    w[2] = std::max(w[2], r.anchor.size());
    w[3] = std::max(w[3], r.value.size());
    w[4] = std::max(w[4], r.goal.size());
  }
  auto line = [&](const std::string &a, const std::string &b,
                  const std::string &c, const std::string &d,
                  const std::string &e, const std::string &f) {
    // The * widths are read as int, so the size_t values need the casts. The last column is fixed
    // at 7, the length of "NOT met".
    printf("| %-*s | %-*s | %-*s | %-*s | %-*s | %-7s |\n", int(w[0]),
           a.c_str(), int(w[1]), b.c_str(), int(w[2]), c.c_str(), int(w[3]),
           d.c_str(), int(w[4]), e.c_str(), f.c_str());
  };
  line("figure", "measured", "anchor", "result", "goal", "met");
  // Each rule is two dashes wider than its column, for the spaces beside the bars.
  printf("|%s|%s|%s|%s|%s|---------|\n", std::string(w[0] + 2, '-').c_str(),
         std::string(w[1] + 2, '-').c_str(), std::string(w[2] + 2, '-').c_str(),
         std::string(w[3] + 2, '-').c_str(),
         std::string(w[4] + 2, '-').c_str());
  // The goal is tried first. CPU at 0.65 % misses its 0.6 % goal, but at 1.05 times the
  // by-the-book pump, with no underruns, it shows "anchor".
  for (auto &r : rows)
    line(r.figure, r.measured, r.anchor, r.value, r.goal,
         r.met             ? "met"
         : r.met_vs_anchor ? "anchor"
                           : "NOT met");
}

}  // namespace

int main(int argc, char **argv) {
  vbench::Options o;
  std::string only;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--quick") == 0) {
      o.quick = true;
    } else if (strncmp(argv[i], "--plugin=", 9) == 0) {
      o.plugin = argv[i] + 9;
    } else if (strncmp(argv[i], "--only=", 7) == 0) {
      only = argv[i] + 7;
    } else {
      // A bad option ends the run with 2 before anything is measured; 1 means a missed goal.
      fprintf(stderr,
              "usage: %s [--quick] "
              "[--only=claim|cached|pump|stop|cpu|realtime|seek|songinfo] "
              "[--plugin=libvell.so]\n",
              argv[0]);
      return 2;
    }
  }
  vbench::use_file_standin();

  utsname u;
  uname(&u);
  printf("vell-bench%s: %ld CPUs, %s, Linux %s\n", o.quick ? " --quick" : "",
         sysconf(_SC_NPROCESSORS_ONLN), cpu_model().c_str(), u.release);
  // The table comes only after the last figure, so a piped heading would otherwise sit in the
  // buffer meanwhile.
  fflush(stdout);

  // This order is the order of the table; the names are what --only must match in full, and the
  // usage text repeats them by hand.
  const std::pair<const char *, std::function<std::vector<vbench::Row>(
                                    const vbench::Options &)>>
      figures[] = {
          {"claim", vbench::claim_figures},
          {"cached", vbench::cached_lookup_figures},
          {"pump", vbench::pump_figures},
          {"stop", vbench::stop_figures},
          {"cpu", vbench::cpu_figures},
          {"realtime", vbench::realtime_figures},
          {"seek", vbench::seek_figures},
          {"songinfo", vbench::song_info_figures},
      };
  std::vector<vbench::Row> rows;
  for (auto &[name, run] : figures) {
    if (!only.empty() && only != name) continue;
    auto r = run(o);
    rows.insert(rows.end(), r.begin(), r.end());
  }
  print(rows);
  bool all = true;
  for (auto &r : rows) all = all && (r.met || r.met_vs_anchor);
  // The smoke test checks only that every figure runs.
  return o.quick || all ? 0 : 1;
}
