// An output plugin for tests: records every call with its arguments and
// every block, and lets the test steer what the output reports.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/host_records.h"

namespace vellhost {

struct OutputCall {
  std::string name;  // "open_audio", "write_audio", "add_vis_pcm", ...
  std::vector<long> args;
  std::string bytes;  // the block, for write_audio and add_vis_pcm
  std::string text;   // the title, for set_info
};

// One per process: the host's output slots take no context.
class RecordingOutput {
 public:
  static RecordingOutput &instance();

  // The record to hand to the plugin; also installs the host hooks so that
  // add_vis_pcm and set_info land in the same log.
  OutputPlugin *plugin();
  void reset();

  // What the output answers; the test may change these at any time.
  std::atomic<int> open_result{1};
  std::atomic<int> free_bytes{1 << 20};
  std::atomic<int> playing{0};
  std::atomic<int> output_ms{-1};  // -1: report the written time
  // How long each write_audio takes, as on a slow disk.
  std::atomic<int> write_delay_us{0};
  // flush(ms) drops nothing (nothing is queued) but moves the clock: the
  // written time is ms plus what was written since.

  std::vector<OutputCall> calls();
  std::vector<OutputCall> calls_named(const std::string &name);
  // Everything that reached write_audio, concatenated; and only what came
  // after the last flush.
  std::string written_bytes();
  std::string written_after_flush();
  // Waits until set_info has told a length, or n flushes have come; false
  // on timeout.
  bool wait_for_length(std::chrono::milliseconds timeout);
  bool wait_for_flushes(size_t n, std::chrono::milliseconds timeout);
  // Waits until pred holds on the log; false on timeout.
  bool wait_until(
      const std::function<bool(const std::vector<OutputCall> &)> &pred,
      std::chrono::milliseconds timeout);

  void record(OutputCall call);
  long written_total();
  long written_since_flush();
  int flushed_ms();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<OutputCall> calls_;
  long written_ = 0;
  long since_flush_ = 0;
  int flushed_ms_ = 0;
};

}  // namespace vellhost
