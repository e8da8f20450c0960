// How fast the output takes the stream, and so what it reports as played.
//
// As fast as it comes: the buffer never fills and whatever was written
// counts as played.  Real time: like a sound card, a 64 KiB buffer drains
// at the stream's byte rate, except while paused, and what has drained
// counts as played.
//
// Thread-safe: the pump thread writes and asks for room and written time,
// the host thread asks for played time and pauses.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace vellcli {

class OutputClock {
 public:
  using Now = std::function<std::chrono::nanoseconds()>;
  static constexpr int buffer_bytes = 64 * 1024;

  // now defaults to the monotonic clock.  The times count from the last
  // flush; written_bytes counts every byte of the stream.
  explicit OutputClock(bool realtime, Now now = {});

  // A new stream of bytes_per_second: empty buffer, counters at zero.
  void open(int bytes_per_second);
  void wrote(int bytes);
  void pause(bool paused);
  // Drops what the buffer holds; the clock goes on from ms.
  void flush(int ms);

  int free_bytes();
  bool playing();
  int output_ms();
  int written_ms();
  long written_bytes();

 private:
  void drain();  // mu_ held
  int ms_of(long bytes) const;

  const bool realtime_;
  const Now now_;
  std::mutex mu_;
  int rate_ = 176400;
  long written_ = 0;
  long drained_ = 0;
  long mark_ = 0;    // written_ at the last flush
  int base_ms_ = 0;  // the time of the last flush
  bool paused_ = false;
  std::chrono::nanoseconds last_{0};
  std::chrono::nanoseconds carry_{0};  // drain time not yet a whole byte
};

}  // namespace vellcli
