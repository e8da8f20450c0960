// The host's add-a-folder path: its main thread calls is_our_file for every
// file of a folder the user adds, one after the other.  Here the folder
// holds no audio at all (cover images, cue sheets, rip logs, notes), the
// players are the example players, and the `file` tool is the system's, so
// that a figure is what a user's host would wait for.  Each iteration loads
// a fresh copy of the plugin: its caches know nothing yet, as after the
// host's start.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/workdir.h"
#include "host/lib/host.h"

extern "C" char **environ;

namespace {

namespace fs = std::filesystem;

// A file of each kind; n varies the text a little, as real files do.
std::string cover(int n) {
  std::string s(
      "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01"
      "\x00\x00",
      20);
  for (int i = 0; i < 4000; i++) s += static_cast<char>((i * 131 + n) & 0xff);
  return s + "\xff\xd9";
}

std::string cue(int n) {
  std::string s = "REM GENRE Rock\nREM DATE 1997\nPERFORMER \"Band " +
                  std::to_string(n) +
                  "\"\nTITLE \"Album\"\nFILE \"a.flac\" "
                  "WAVE\n";
  for (int t = 1; t <= 12; t++)
    s += "  TRACK " + std::to_string(100 + t).substr(1) +
         " AUDIO\n    TITLE \"Song " + std::to_string(t) +
         "\"\n    INDEX 01 0" + std::to_string(t % 10) + ":00:00\n";
  return s;
}

std::string rip_log(int n) {
  std::string s =
      "Exact Audio Copy V1.6 from 23. October 2020\n\nUsed drive  "
      ": HL-DT-ST DVDRAM GH24NSD1\n";
  if (n % 4 == 0) s += "Artist: Motörhead\n";  // some logs are UTF-8
  for (int t = 1; t <= 12; t++)
    s += "Track " + std::to_string(t) +
         "\n     Peak level 98.7 %\n     Copy CRC 1A2B3C4D\n     Copy OK\n";
  return s;
}

std::string notes(int n) {
  return "Ripped from the original CD, number " + std::to_string(n) +
         ".\nScans at 300 dpi.\n";
}

// The library to measure: --plugin=PATH names another build (one made with
// the players directory "players"), e.g. the code before a change.
std::string plugin = VELL_BENCH_PLUGIN;

// A players directory with copies of the example players, the folder, and
// the plugin's working directory (its players directory is "players").
class Setup {
 public:
  Setup() {
    fs::create_directory(work_.path("folder"));
    for (int i = 0; i < 250; i++) {
      write("cover" + std::to_string(i) + ".jpg", cover(i));
      write("disc" + std::to_string(i) + ".cue", cue(i));
      write("rip" + std::to_string(i) + ".log", rip_log(i));
      write("notes" + std::to_string(i) + ".txt", notes(i));
    }
    for (auto &e : fs::directory_iterator(work_.path("folder")))
      files_.push_back(e.path().string());  // in the directory's own order
  }

  InputPlugin *load() { return work_.load(plugin, nullptr); }
  const std::vector<std::string> &files() const { return files_; }

 private:
  void write(const std::string &name, const std::string &content) {
    std::ofstream(work_.path("folder/" + name), std::ios::binary) << content;
  }
  vbench::Workdir work_{VELL_BENCH_EXAMPLE_PLAYERS};
  std::vector<std::string> files_;
};

Setup &shared_setup() {
  static Setup setup;
  return setup;
}

// The first probe of a plugin copy prints the `file` tool's MIME test on the
// host's standard output: it goes to /dev/null, away from the table.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved_ = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

void BM_AddFolderOfNonAudio(benchmark::State &state) {
  Setup &setup = shared_setup();
  long claimed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    InputPlugin *ip = setup.load();
    QuietStdout quiet;
    state.ResumeTiming();
    for (const std::string &f : setup.files())
      claimed += ip->is_our_file(const_cast<char *>(f.c_str()));
  }
  if (claimed) state.SkipWithError("a player claimed a non-audio file");
  // Thousands of files a second, inverted: milliseconds a file.
  state.counters["ms_a_file"] = benchmark::Counter(
      static_cast<double>(state.iterations() * setup.files().size()) / 1e3,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddFolderOfNonAudio)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The anchor: the `file` tool alone, run as the probe runs it, once a file
// and read through a pipe.  What the plugin adds to it is its own cost.
std::string file_tool(const std::string &path) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  const char *argv[] = {"file", "-biL", path.c_str(), nullptr};
  pid_t pid;
  int r = posix_spawnp(&pid, "file", &actions, nullptr,
                       const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  char buf[256];
  ssize_t n = r == 0 ? read(fds[0], buf, sizeof buf) : -1;
  close(fds[0]);
  if (r == 0) waitpid(pid, nullptr, 0);
  return n > 0 ? std::string(buf, n) : std::string();
}

void BM_FileToolOverTheFolder(benchmark::State &state) {
  Setup &setup = shared_setup();
  size_t bytes = 0;
  for (auto _ : state)
    for (const std::string &f : setup.files()) bytes += file_tool(f).size();
  if (!bytes) state.SkipWithError("the file tool printed nothing");
  state.counters["ms_a_file"] = benchmark::Counter(
      static_cast<double>(state.iterations() * setup.files().size()) / 1e3,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FileToolOverTheFolder)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a.rfind("--plugin=", 0) == 0) {
      plugin = fs::absolute(a.substr(9)).string();
    } else {
      fprintf(stderr, "vell-bench-folder: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
