// The host's output plugins for the benchmark: they count what they are
// given and report as much room as the figure needs.  Lock-free, so that they
// never make a pump wait on anything but its own waits.  There are two, with
// state of their own, so that the plugin's pump and an anchor can play side
// by side.
#include <sys/resource.h>
#include <unistd.h>

#include <memory>

#include "bench/bench.h"
#include "host/lib/host.h"

namespace vbench {
namespace {

constexpr int capacity = 65536;    // the real-time output's buffer
constexpr double rate = 176400.0;  // bytes/s: 16-bit stereo at 44,100 Hz

struct OutputState {
  OutputCounters counters;
  std::atomic<Room> room{Room::always};

  // The real-time output's buffer.  Pump thread only, after open_audio.
  double fill = 0;
  int64_t last_ns = 0;
  std::atomic<int> fill_now{0};  // a copy for the host thread

  std::atomic<int> usage_request{0};
  std::atomic<int> usage_ready{0};
  PumpUsage usage;
  // The pump's usage at its first block and at its short last one.
  PumpUsage first_usage, last_usage;

  // Room::host_alsa: the slots go to it (set while nothing plays).
  std::unique_ptr<vellhost::HostAlsaModel> model;
};

OutputState states[2];

PumpUsage thread_usage() {
  PumpUsage u;
  rusage ru;
  getrusage(RUSAGE_THREAD, &ru);
  u.at_ns = now_ns();
  u.cpu_s =
      static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
      static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  u.voluntary_switches = ru.ru_nvcsw;
  u.involuntary_switches = ru.ru_nivcsw;
  return u;
}

// Pump thread: lets the buffer play for the time since the last call.
void drain(OutputState &s) {
  int64_t t = now_ns();
  s.fill -= rate * static_cast<double>(t - s.last_ns) / 1e9;
  s.last_ns = t;
  if (s.fill < 0) {
    if (s.counters.writes > 0) s.counters.underruns++;
    s.fill = 0;
  }
  s.fill_now = static_cast<int>(s.fill);
}

// Pump thread: answers a pending request of sample_pump_usage.
void serve_usage_request(OutputState &s) {
  if (!s.usage_request.exchange(0)) return;
  s.usage = thread_usage();
  s.usage_ready.store(1, std::memory_order_release);
}

int ms_of(long bytes) { return static_cast<int>(bytes * 1000 / 176400); }

template <int K>
int open_audio(int fmt, int rate, int nch) {
  OutputState &s = states[K];
  if (s.model) return s.model->open(fmt, rate, nch) ? 1 : 0;
  s.fill = 0;
  s.last_ns = now_ns();
  s.fill_now = 0;
  return 1;
}

template <int K>
void write_audio(void *ptr, int length) {
  OutputState &s = states[K];
  OutputCounters &c = s.counters;
  if (c.flushes > 0 && c.flush_write_ns == 0) c.flush_write_ns = now_ns();
  if (c.writes == 0) {
    c.first_write_ns = now_ns();
    c.pump_tid = gettid();
    s.first_usage = thread_usage();
  }
  if (length < 2048) s.last_usage = thread_usage();
  c.bytes += length;
  c.last_length = length;
  if (s.model) s.model->write(ptr, length);
  if (s.room == Room::realtime) {
    drain(s);
    s.fill += length;
    s.fill_now = static_cast<int>(s.fill);
  }
  c.writes++;
}

template <int K>
int buffer_free() {
  OutputState &s = states[K];
  s.counters.frees++;
  serve_usage_request(s);
  switch (s.room.load()) {
    case Room::host_alsa:
      return s.model->free_bytes();
    case Room::never:
      return 0;
    case Room::realtime:
      drain(s);
      return capacity - static_cast<int>(s.fill);
    default:
      return 1 << 20;
  }
}

template <int K>
int buffer_playing() {
  switch (states[K].room.load()) {
    case Room::host_alsa:
      return states[K].model->playing() ? 1 : 0;
    case Room::draining:
      return 1;
    case Room::realtime:
      return states[K].fill_now > 0;
    default:
      return 0;
  }
}

template <int K>
void close_audio() {
  if (states[K].model) states[K].model->close();
}

// A seek: the buffer is dropped.
template <int K>
void flush(int ms) {
  OutputState &s = states[K];
  if (s.model) s.model->flush(ms);
  s.fill = 0;
  s.fill_now = 0;
  s.counters.flush_write_ns = 0;
  s.counters.flushes++;
}

template <int K>
void pause(short paused) {
  if (states[K].model) states[K].model->pause(paused != 0);
}

template <int K>
int written_time() {
  if (states[K].model) return states[K].model->written_ms();
  return ms_of(states[K].counters.bytes);
}

template <int K>
int output_time() {
  if (states[K].model) return states[K].model->output_ms();
  return ms_of(states[K].counters.bytes - states[K].fill_now);
}

template <int K>
OutputPlugin make_record() {
  return {nullptr,        nullptr,        nullptr,           nullptr,
          nullptr,        nullptr,        nullptr,           nullptr,
          open_audio<K>,  write_audio<K>, close_audio<K>,    flush<K>,
          pause<K>,       buffer_free<K>, buffer_playing<K>, output_time<K>,
          written_time<K>};
}

OutputPlugin records[2] = {make_record<0>(), make_record<1>()};

}  // namespace

OutputPlugin *bench_output(int k) {
  // The visualisation is the host's: it counts for output 0, the plugin's.
  vellhost::HostHooks hooks;
  hooks.add_vis_pcm = [](int, int, int, int, const void *) {
    states[0].counters.vis++;
  };
  hooks.set_info = [](const char *, int, int, int, int) {};
  vellhost::set_hooks(std::move(hooks));
  return &records[k];
}

// Host thread, while nothing plays into output k.
void reset_output(Room r, int k) {
  OutputState &s = states[k];
  OutputCounters &c = s.counters;
  s.room = r;
  if (r == Room::host_alsa)
    s.model = std::make_unique<vellhost::HostAlsaModel>();
  else
    s.model.reset();
  c.bytes = 0;
  c.writes = 0;
  c.frees = 0;
  c.vis = 0;
  c.last_length = -1;
  c.first_write_ns = 0;
  c.underruns = 0;
  c.pump_tid = 0;
  c.flushes = 0;
  c.flush_write_ns = 0;
}

OutputCounters &output_counters(int k) { return states[k].counters; }

vellhost::HostAlsaModel &host_alsa_model(int k) { return *states[k].model; }

void stream_usage(PumpUsage *first, PumpUsage *last, int k) {
  *first = states[k].first_usage;
  *last = states[k].last_usage;
}

// Host thread.  False when the pump didn't come by within a second.
bool sample_pump_usage(PumpUsage *out, int k) {
  OutputState &s = states[k];
  s.usage_ready = 0;
  s.usage_request = 1;
  for (int i = 0; i < 1000; i++) {
    if (s.usage_ready.load(std::memory_order_acquire)) {
      *out = s.usage;
      return true;
    }
    sleep_ns(1000000);
  }
  s.usage_request = 0;
  return false;
}

}  // namespace vbench
