// What playing costs the host while it plays in real time: the pump's CPU
// and how often it wakes, into an output that drains 176,400 bytes/s from
// a 64 KiB buffer, fed by a player that is always ahead.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "bench/bench.h"
#include "host/lib/host.h"

namespace vbench {
namespace {

double self_cpu_s() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Snapshot {
  double self = 0;  // the whole process
  PumpUsage pump;   // the thread feeding the output
  double sched_ns = 0;
  long slices = 0;
  long sleeps = 0, writes = 0, frees = 0, vis = 0;
};

// The thread feeding output k, and what has gone through the output.
Snapshot snapshot(int k) {
  Snapshot s;
  if (!sample_pump_usage(&s.pump, k)) abort();
  OutputCounters &c = output_counters(k);
  thread_schedstat(c.pump_tid, &s.sched_ns, &s.slices);
  s.self = self_cpu_s();
  s.sleeps = vellhost::usleep_calls();
  s.writes = c.writes;
  s.frees = c.frees;
  s.vis = c.vis;
  return s;
}

// The anchor: a thread that does nothing but sleep 10 ms at a time, as the
// pump does while it waits for room.  Its CPU is what the prescribed
// polling costs on this machine before the pump does any work.
class Sleeper {
 public:
  Sleeper()
      : thread_([this] {
          rusage a, b;
          getrusage(RUSAGE_THREAD, &a);
          long n = 0;
          while (!done_) {
            usleep(10000);
            n++;
          }
          getrusage(RUSAGE_THREAD, &b);
          cpu_s_ = seconds(b) - seconds(a);
          sleeps_ = n;
        }) {}
  // Stops the thread; its CPU in s and its number of sleeps.
  void finish(double *cpu_s, long *sleeps) {
    done_ = true;
    thread_.join();
    *cpu_s = cpu_s_;
    *sleeps = sleeps_;
  }

 private:
  static double seconds(const rusage &r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  }
  std::atomic<bool> done_{false};
  double cpu_s_ = 0;
  long sleeps_ = 0;
  std::thread thread_;
};

// The pump's algorithm as the host interface prescribes it, without the
// plugin: blocking reads of 2048 bytes, and 10 ms sleeps while the output
// has no room.  The anchor for what real-time playback must cost here.
class ModelPump {
 public:
  ModelPump(OutputPlugin *out, const std::string &path) : out_(out) {
    const char *const argv[] = {"foo", "play", path.c_str(), nullptr};
    fd_ = spawn_reading("players/pcm", argv, &pid_);
    if (fd_ < 0) abort();
    out_->open_audio(FMT_S16_LE, 44100, 2);
    thread_ = std::thread([this] { run(); });
  }
  ~ModelPump() {
    done_ = true;
    thread_.join();
    close(fd_);
    kill(pid_, SIGKILL);
    wait_child(pid_);
  }
  ModelPump(const ModelPump &) = delete;
  ModelPump &operator=(const ModelPump &) = delete;

 private:
  void run() {
    unsigned char data[2048];
    while (!done_) {
      int written = 0;
      while (written < 2048) {
        ssize_t n = read(fd_, data + written, sizeof data - written);
        if (n <= 0) return;
        written += static_cast<int>(n);
      }
      while (out_->buffer_free() < written) {
        usleep(10000);
        if (done_) return;
      }
      out_->write_audio(data, written);
    }
  }

  OutputPlugin *out_;
  int fd_ = -1;
  pid_t pid_ = -1;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A pump's figures between two snapshots.
struct Rates {
  double secs = 0, blocks = 0, pct = 0, sched_pct = 0;
  double wakes = 0, sleeps = 0, frees = 0, vis = 0, slices = 0;
};

Rates rates(const Snapshot &x, const Snapshot &y) {
  Rates r;
  r.secs = static_cast<double>(y.pump.at_ns - x.pump.at_ns) / 1e9;
  r.blocks = static_cast<double>(y.writes - x.writes);
  r.pct = 100 * (y.pump.cpu_s - x.pump.cpu_s) / r.secs;
  r.sched_pct = 100 * (y.sched_ns - x.sched_ns) / 1e9 / r.secs;
  r.wakes = static_cast<double>(y.pump.voluntary_switches -
                                x.pump.voluntary_switches);
  r.sleeps = static_cast<double>(y.sleeps - x.sleeps);
  r.frees = static_cast<double>(y.frees - x.frees);
  r.vis = static_cast<double>(y.vis - x.vis);
  r.slices = static_cast<double>(y.slices - x.slices);
  return r;
}

}  // namespace

std::vector<Row> cpu_figures(const Options &o) {
  Workdir w(Players{{"pcm", "pcm"}});
  InputPlugin *ip = w.load(o.plugin, bench_output(0));
  std::string path = w.path("endless.pcm");
  if (!ip->is_our_file(path.data())) abort();

  // The 10 ms sleep as this machine makes it: waiting for room by such
  // sleeps takes about one block's play time over it per block.
  std::vector<double> naps;
  for (int i = 0; i < 50; i++) {
    int64_t t0 = now_ns();
    usleep(10000);
    naps.push_back(static_cast<double>(now_ns() - t0));
  }
  double nap = median(naps);
  double block_ns = 2048 / 176400.0 * 1e9;

  // The plugin into output 0, and beside it, at the same time and on the
  // same player, the by-the-book pump into output 1 and a bare sleeper.
  reset_output(Room::realtime, 0);
  reset_output(Room::realtime, 1);
  ip->play_file(path.data());
  std::vector<Rates> plugin, model;
  Rates plugin_all, model_all;
  double self_pct = 0, sleeper_cpu = 0;
  long sleeper_sleeps = 0, underruns = 0;
  {
    ModelPump book(bench_output(1), path);
    // Past the first fill of the buffers, into the steady state.
    sleep_ns(o.quick ? 500000000 : 1000000000);
    // Ten windows of a second (four of half a second when quick).
    const int windows = o.quick ? 4 : 10;
    const int64_t window_ns = o.quick ? 500000000 : 1000000000;
    Sleeper sleeper;
    std::vector<Snapshot> a{snapshot(0)}, b{snapshot(1)};
    int64_t start = now_ns();
    for (int i = 0; i < windows; i++) {
      sleep_ns(start + (i + 1) * window_ns - now_ns());
      a.push_back(snapshot(0));
      b.push_back(snapshot(1));
      plugin.push_back(rates(a[i], a[i + 1]));
      model.push_back(rates(b[i], b[i + 1]));
    }
    sleeper.finish(&sleeper_cpu, &sleeper_sleeps);
    plugin_all = rates(a.front(), a.back());
    model_all = rates(b.front(), b.back());
    // The process, less the anchors' threads that run beside the pump.
    double self = a.back().self - a.front().self - sleeper_cpu -
                  (b.back().pump.cpu_s - b.front().pump.cpu_s);
    self_pct = 100 * self / plugin_all.secs;
    underruns = output_counters(0).underruns + output_counters(1).underruns;
  }
  ip->stop();

  std::vector<double> pct, ratio, wakes, model_wakes;
  for (size_t i = 0; i < plugin.size(); i++) {
    pct.push_back(plugin[i].pct);
    ratio.push_back(plugin[i].pct / model[i].pct);
    wakes.push_back(plugin[i].wakes / plugin[i].blocks);
    model_wakes.push_back(model[i].wakes / model[i].blocks);
  }
  std::vector<double> model_pct;
  for (auto &m : model) model_pct.push_back(m.pct);

  std::vector<Row> rows;
  Row cpu;
  cpu.figure = "CPU while playing";
  double p = median(pct), mp = median(model_pct), r = median(ratio);
  const Rates &all = plugin_all;
  cpu.measured = fmt(
      "pump %.3f %% (windows %.3f-%.3f); %.1f s: pump %.3f %%, sched %.3f %%, "
      "process %.3f %% (sampling included); %.0f blocks, %ld underruns",
      p, percentile(pct, 0), percentile(pct, 100), all.secs, all.pct,
      all.sched_pct, self_pct, all.blocks, underruns);
  // The bare sleeper scaled to the pump's own number of sleeps.
  double per_sleep = sleeper_cpu / static_cast<double>(sleeper_sleeps);
  double floor_pct = 100 * per_sleep * all.sleeps / all.secs;
  cpu.anchor =
      fmt("by-the-book pump beside it %.3f %% (windows %.3f-%.3f); its sleeps "
          "alone %.3f %% (%.0f us CPU a 10 ms sleep)",
          mp, percentile(model_pct, 0), percentile(model_pct, 100), floor_pct,
          per_sleep * 1e6);
  cpu.value = fmt("%.3f %% (x %.3f)", p, r);
  cpu.goal = "<= 0.6 %";
  cpu.met = p <= 0.6 && underruns == 0;
  cpu.met_vs_anchor = r <= 1.1 && underruns == 0;
  rows.push_back(cpu);

  Row wake;
  wake.figure = "  pump wake-ups per block";
  double wpb = median(wakes);
  double n = all.blocks;
  wake.measured = fmt(
      "%.3f; %.1f s: %.3f = usleep %.3f + pipe %.3f; buffer_free %.3f, vis "
      "%.3f, slices %.3f",
      wpb, all.secs, all.wakes / n, all.sleeps / n,
      (all.wakes - all.sleeps) / n, all.frees / n, all.vis / n, all.slices / n);
  wake.anchor =
      fmt("by-the-book pump %.3f; block %.2f ms / sleep %.2f ms = %.3f",
          median(model_wakes), block_ns / 1e6, nap / 1e6, block_ns / nap);
  wake.value = fmt("%.3f", wpb);
  wake.goal = "<= 1.2";
  wake.met = wpb <= 1.2;
  rows.push_back(wake);
  return rows;
}

}  // namespace vbench
