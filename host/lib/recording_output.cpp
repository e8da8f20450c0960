/*
 * The output's slots are plain functions that reach the one RecordingOutput through rec() and log
 * their calls there. The hooks for titles and visual PCM log to the same place, so the order
 * across both is kept. record() is where the log and the byte counters grow, under one lock, and
 * it wakes the waiters. The answers a test steers are atomics, read without that lock.
 */
#include "host/lib/recording_output.h"

#include <unistd.h>

#include "host/lib/host.h"

namespace vellhost {
namespace {

RecordingOutput &rec() { return RecordingOutput::instance(); }

// At 176400 bytes a second, 88200 bytes give 500 ms; multiplying first keeps the part below a
// second.
int ms_of(long bytes) { return static_cast<int>(bytes * 1000 / 176400); }

int open_audio(int fmt, int rate, int nch) {
  rec().record({"open_audio", {fmt, rate, nch}, {}, {}});
  return rec().open_result;
}
void write_audio(void *ptr, int length) {
  // The delay comes before record() takes the lock, so other threads can log and wait meanwhile.
  if (int us = rec().write_delay_us) usleep(static_cast<useconds_t>(us));
  rec().record({"write_audio",
                {length},
                std::string(static_cast<char *>(ptr), length),
                {}});
}
void close_audio() { rec().record({"close_audio", {}, {}, {}}); }
void flush(int ms) { rec().record({"flush", {ms}, {}, {}}); }
void pause(short paused) { rec().record({"pause", {paused}, {}, {}}); }
int buffer_free() { return rec().free_bytes; }
int buffer_playing() { return rec().playing; }
int written_time() {
  // After flush(30000) and 176400 more bytes this gives 31000.
  return rec().flushed_ms() + ms_of(rec().written_since_flush());
}
int output_time() {
  // Read once: a test may set it back to -1 between the check and the return.
  int ms = rec().output_ms;
  return ms >= 0 ? ms : written_time();
}

// Filled by position, so the order must follow OutputPlugin's fields; the first eight slots stay
// null.
OutputPlugin output_record = {
    nullptr, nullptr,     nullptr,        nullptr,     nullptr,      nullptr,
    nullptr, nullptr,     open_audio,     write_audio, close_audio,  flush,
    pause,   buffer_free, buffer_playing, output_time, written_time,
};

}  // namespace

RecordingOutput &RecordingOutput::instance() {
  static RecordingOutput r;
  return r;
}

OutputPlugin *RecordingOutput::plugin() {
  HostHooks hooks;
  hooks.add_vis_pcm = [](int time, int fmt, int nch, int length,
                         const void *data) {
    rec().record({"add_vis_pcm",
                  {time, fmt, nch, length},
                  std::string(static_cast<const char *>(data), length),
                  {}});
  };
  hooks.set_info = [](const char *title, int length, int rate, int freq,
                      int nch) {
    rec().record({"set_info", {length, rate, freq, nch}, {}, title});
  };
  set_hooks(std::move(hooks));
  return &output_record;
}

void RecordingOutput::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
  written_ = 0;
  since_flush_ = 0;
  flushed_ms_ = 0;
  // These repeat the initial values in the header and must change with them.
  open_result = 1;
  free_bytes = 1 << 20;
  playing = 0;
  output_ms = -1;
  write_delay_us = 0;
}

void RecordingOutput::record(OutputCall call) {
  std::lock_guard<std::mutex> lock(mu_);
  // The counters read args[0], so a write_audio or flush entry must carry its length or time
  // first.
  if (call.name == "write_audio") {
    written_ += call.args[0];
    since_flush_ += call.args[0];
  }
  if (call.name == "flush") {
    since_flush_ = 0;
    flushed_ms_ = static_cast<int>(call.args[0]);
  }
  calls_.push_back(std::move(call));
  cv_.notify_all();
}

long RecordingOutput::written_total() {
  std::lock_guard<std::mutex> lock(mu_);
  return written_;
}

long RecordingOutput::written_since_flush() {
  std::lock_guard<std::mutex> lock(mu_);
  return since_flush_;
}

int RecordingOutput::flushed_ms() {
  std::lock_guard<std::mutex> lock(mu_);
  return flushed_ms_;
}

std::vector<OutputCall> RecordingOutput::calls() {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<OutputCall> RecordingOutput::calls_named(const std::string &name) {
  std::vector<OutputCall> out;
  // calls() takes the lock and returns a copy; holding mu_ here as well would deadlock.
  for (auto &c : calls())
    if (c.name == name) out.push_back(c);
  return out;
}

std::string RecordingOutput::written_bytes() {
  std::string all;
  for (auto &c : calls_named("write_audio")) all += c.bytes;
  return all;
}

std::string RecordingOutput::written_after_flush() {
  std::string s;
  for (auto &c : calls())
    if (c.name == "flush")
      s.clear();
    else if (c.name == "write_audio")
      s += c.bytes;
  return s;
}

bool RecordingOutput::wait_for_length(std::chrono::milliseconds timeout) {
  return wait_until(
      [](const std::vector<OutputCall> &calls) {
        // Looks through the whole log, so a length told before the wait began counts too.
        for (auto &c : calls)
          if (c.name == "set_info" && c.args[0] != -1) return true;
        return false;
      },
      timeout);
}

bool RecordingOutput::wait_for_flushes(size_t n,
                                       std::chrono::milliseconds timeout) {
  return wait_until(
      [n](const std::vector<OutputCall> &calls) {
        // Counts from the last reset, not from this call: after two flushes, waiting for one more
        // takes n = 3.
        size_t k = 0;
        for (auto &c : calls) k += c.name == "flush";
        return k >= n;
      },
      timeout);
}

bool RecordingOutput::wait_until(
    const std::function<bool(const std::vector<OutputCall> &)> &pred,
    std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // pred runs with mu_ held, so it must look only at the vector it is given; calling calls() from
  // it would deadlock. It is tried before the first wait, so a condition that already holds
  // returns at once.
  return cv_.wait_for(lock, timeout, [&] { return pred(calls_); });
}

}  // namespace vellhost
