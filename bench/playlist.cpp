// The host's playlist thread filling a playlist: for every entry it calls
// is_our_file, then get_song_info, one entry after the other.  Here the
// playlist holds 1,000 entries of one format (links to the file of that
// format's row of examples/formats.txt, made by examples/make-media.sh),
// the players are the example players, all of them in one directory, and
// each format gets a fresh copy of the plugin, whose first claim finds the
// owner.  The figure is get_song_info's time an entry: for a player that
// answers the songInfo query, one run of it.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/workdir.h"
#include "host/lib/host.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string plugin = VELL_BENCH_PLUGIN;
int entries = 1000;

struct Row {
  std::string format, file, player;
};

// The rows of examples/formats.txt.
std::vector<Row> rows() {
  std::vector<Row> all;
  std::ifstream table(std::string(VELL_BENCH_EXAMPLES) + "/formats.txt");
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Row r;
    if (fields >> r.format >> r.file >> r.player) all.push_back(r);
  }
  return all;
}

// The media, the example players and the plugin's working directory (its
// players directory is "players"), made once for every format.
class Setup {
 public:
  Setup() {
    std::string make = "sh '" + std::string(VELL_BENCH_EXAMPLES) +
                       "/make-media.sh' '" + work_.path("media") +
                       "' 2 >/dev/null";
    if (system(make.c_str()) != 0) {
      fprintf(stderr, "vell-bench-playlist: %s failed\n", make.c_str());
      abort();
    }
  }

  // A playlist of n links to the file of r, named as the file is.
  std::vector<std::string> playlist(const Row &r, int n) {
    std::string list = work_.path("list-" + r.format);
    fs::remove_all(list);
    fs::create_directory(list);
    std::string ext = fs::path(r.file).extension().string();
    std::vector<std::string> files;
    for (int i = 0; i < n; i++) {
      char name[32];
      snprintf(name, sizeof name, "/song%04d", i);
      files.push_back(list + name + ext);
      fs::create_symlink(work_.path("media/" + r.file), files.back());
    }
    return files;
  }

  InputPlugin *load() { return work_.load(plugin, nullptr); }

 private:
  vbench::Workdir work_{VELL_BENCH_EXAMPLES "/players"};
};

Setup &shared_setup() {
  static Setup setup;
  return setup;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p / 100 * static_cast<double>(v.size() - 1));
  return v[i];
}

// One fill of the playlist of r: get_song_info's ms per entry, after the
// entry's is_our_file.
void BM_PlaylistFill(benchmark::State &state, const Row &r) {
  Setup &setup = shared_setup();
  std::vector<std::string> files = setup.playlist(r, entries);
  std::vector<double> ms;
  long told = 0, refused = 0;
  for (auto _ : state) {
    state.PauseTiming();
    InputPlugin *ip = setup.load();
    state.ResumeTiming();
    for (std::string &f : files) {
      if (ip->is_our_file(f.data()) != 1) refused++;
      char *title = nullptr;
      int length = -1;
      auto t0 = Clock::now();
      ip->get_song_info(f.data(), &title, &length);
      ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      free(title);
      told += length >= 0;
    }
  }
  if (refused) state.SkipWithError("an entry was claimed by no player");
  double total = 0;
  for (double x : ms) total += x;
  state.counters["entries"] = static_cast<double>(ms.size());
  state.counters["p50_ms"] = percentile(ms, 50);
  state.counters["p99_ms"] = percentile(ms, 99);
  state.counters["fill_s"] = total / 1e3;
  state.counters["told_length"] = static_cast<double>(told);
  state.SetLabel(r.player);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a.rfind("--plugin=", 0) == 0) {
      plugin = fs::absolute(a.substr(9)).string();
    } else if (a.rfind("--entries=", 0) == 0) {
      entries = std::max(1, atoi(a.c_str() + 10));
    } else {
      fprintf(stderr, "vell-bench-playlist: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  for (const Row &r : rows())
    benchmark::RegisterBenchmark(("BM_PlaylistFill/" + r.format).c_str(),
                                 BM_PlaylistFill, r)
        ->Unit(benchmark::kSecond)
        ->UseRealTime()
        ->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
