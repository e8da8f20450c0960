// The benchmark host: what its parts share.  Each figure loads a fresh copy
// of the real plugin through host/ and measures it against an anchor taken
// in the same run, because the machine is shared and noisy.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/workdir.h"
#include "host/lib/host_alsa_model.h"
#include "plugin/host_records.h"

namespace vbench {

// How much work a run does: the full table, or a smoke test.
struct Options {
  bool quick = false;
  std::string plugin = VELL_BENCH_PLUGIN;  // the library to load
};

// One row of the printed table.
struct Row {
  std::string figure;
  std::string measured;
  std::string anchor;
  std::string value;
  std::string goal;
  bool met = false;
  // Missed as stated, but met against this run's anchor, which shows the
  // machine itself above the stated bound.
  bool met_vs_anchor = false;
};

// --- clocks and statistics (stats.cpp)
int64_t now_ns();
void sleep_ns(int64_t ns);
double median(std::vector<double> v);
// Nearest-rank percentile, p in [0, 100].
double percentile(std::vector<double> v, double p);
std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A row for a time against an anchor's: measured "WHAT p50 .., p99 .. ms",
// the anchor "ANCHOR: p50 .., p99 .. ms", the result the medians'
// difference, met when it is at most slack_ns.
Row over_anchor(const std::string &figure, const std::string &what,
                const std::vector<double> &t, const std::string &anchor,
                const std::vector<double> &a, double slack_ns);
// The scheduler's count for one thread of this process
// (/proc/self/task/TID/schedstat): ns on a CPU, and times it was put on one.
bool thread_schedstat(pid_t tid, double *cpu_ns, long *slices);

// --- the spawns of this process (spawn_timer.cpp)
// Every posix_spawn and posix_spawnp of the process, and every __clone
// (the plugin's spawns), goes through the benchmark's own definitions,
// which time the time the calling thread is blocked in a spawn.
struct SpawnTimes {
  std::atomic<long> calls{0};
};
SpawnTimes &spawn_times();
// Appends the blocked time of every following spawn, in ns, to *to (the
// plugin's when the recording ends); nullptr ends it.
void record_spawns(std::vector<double> *to);

// Starts program with argv and its standard output into a pipe, with a plain
// posix_spawn (posix_spawnp with search_path) and no attributes, as an
// anchor for the plugin's own spawns; returns the read end, -1 on failure.
int spawn_reading(const char *program, const char *const argv[], pid_t *pid,
                  bool search_path = false);

// waitpid, retried on EINTR; the wait status, or -1.
int wait_child(pid_t pid);
// A new extension of at most 5 bytes on every call, for paths that no
// cache of the plugin has seen.
std::string fresh_extension();

// --- the host's output plugin (bench_output.cpp)
enum class Room {
  always,     // buffer_free reports 1 MiB; nothing plays
  never,      // buffer_free reports 0
  realtime,   // 64 KiB that drain at 176,400 bytes/s
  draining,   // room always, and buffer_playing says it still plays
  host_alsa,  // the host's own ALSA output as it behaves, in real time
              // (host/lib/host_alsa_model.h), a fresh one at each reset
};

// What the output saw; written by the pump thread, read by the host's.
struct OutputCounters {
  std::atomic<long> bytes{0};
  std::atomic<long> writes{0};
  std::atomic<long> frees{0};
  std::atomic<long> vis{0};
  std::atomic<int> last_length{-1};
  std::atomic<int64_t> first_write_ns{0};
  std::atomic<long> underruns{0};
  std::atomic<pid_t> pump_tid{0};
  std::atomic<long> flushes{0};
  std::atomic<int64_t> flush_write_ns{0};  // the first write after a flush
};

// Output k (0 or 1), each with state of its own; 0 is the plugin's.  The
// record also installs the host hooks, whose visualisation counts for
// output 0.  reset_output before each playback into it.
OutputPlugin *bench_output(int k = 0);
void reset_output(Room room, int k = 0);
OutputCounters &output_counters(int k = 0);
// Output k's model of the host's ALSA output, after reset_output with
// Room::host_alsa.
vellhost::HostAlsaModel &host_alsa_model(int k = 0);

// The getrusage(RUSAGE_THREAD) of the thread that feeds output k, taken in
// its next call of buffer_free; the host thread waits for it.
struct PumpUsage {
  int64_t at_ns = 0;  // when it was taken
  double cpu_s = 0;
  long voluntary_switches = 0;
  long involuntary_switches = 0;
};
bool sample_pump_usage(PumpUsage *out, int k = 0);
// The pump's usage at the first block of the last playback into output k
// and at its short last block; read once the pump has been joined.
void stream_usage(PumpUsage *first, PumpUsage *last, int k = 0);

// --- measurements the figures share
// Plays path (bytes long) into output 0 with room always, until get_time
// reports the end; ns from play.  *waits: the times the pump blocked.
double play_to_end(InputPlugin *ip, const std::string &path, long bytes,
                   long *waits);
// The player's own start-up: spawn to its first block read from the pipe.
double spawn_to_first_block(const std::string &path);
// The prescribed stop without the plugin, on players/pcm playing path:
// (a thread that polls every 10 ms where polls) the flag cleared, the pipe
// closed, 10 ms, then the player reaped or killed.  ns, after delay ns.
double by_the_book_stop(const std::string &path, bool polls, int64_t delay);

// --- the figures
std::vector<Row> claim_figures(const Options &o);
std::vector<Row> cached_lookup_figures(const Options &o);
std::vector<Row> pump_figures(const Options &o);
std::vector<Row> stop_figures(const Options &o);
std::vector<Row> cpu_figures(const Options &o);
std::vector<Row> realtime_figures(const Options &o);
std::vector<Row> seek_figures(const Options &o);
std::vector<Row> song_info_figures(const Options &o);

}  // namespace vbench
