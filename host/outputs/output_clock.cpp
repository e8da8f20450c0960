/*
 * Works out playback from byte counters and elapsed time, with no thread of its own. written_ and
 * drained_ grow over the stream, their difference is what the buffer holds, and mark_ is where the
 * times count from. Methods that change the state or depend on played bytes first call drain() to
 * settle the time up to now.
 */
#include "host/outputs/output_clock.h"

#include <algorithm>

namespace vellcli {
namespace {

std::chrono::nanoseconds steady_now() {
  return std::chrono::steady_clock::now().time_since_epoch();
}

}  // namespace

OutputClock::OutputClock(bool realtime, Now now)
    : realtime_(realtime), now_(now ? std::move(now) : Now(steady_now)) {}

void OutputClock::open(int bytes_per_second) {
  std::lock_guard<std::mutex> lock(mu_);
  // rate_ must stay above zero, since drain() and ms_of() divide by it.
  rate_ = bytes_per_second > 0 ? bytes_per_second : 176400;
  written_ = drained_ = mark_ = 0;
  base_ms_ = 0;
  paused_ = false;
  last_ = now_();
  carry_ = {};
}

// Moves what the time since the last call has played out of the buffer.
// An empty or paused buffer plays nothing, and keeps no credit for later.
void OutputClock::drain() {
  auto now = now_();
  auto elapsed = now - last_;
  last_ = now;
  long buffered = written_ - drained_;
  if (!realtime_ || paused_ || buffered <= 0) {
    carry_ = {};
    return;
  }
  auto total = carry_ + elapsed;
  long can = static_cast<long>(total.count() * rate_ / 1000000000LL);
  long take = std::min(can, buffered);
  drained_ += take;
  // At 176400 bytes a second, 10000 ns are worth 1.76 bytes: one drains, taking 5668 ns, and 4332
  // ns carry over, so frequent calls lose no time. If the buffer ran dry first, the spare time is
  // dropped.
  carry_ = take < can
               ? std::chrono::nanoseconds{0}
               : total - std::chrono::nanoseconds{take * 1000000000LL / rate_};
}

void OutputClock::wrote(int bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  // Drains before adding, so time spent with an empty buffer isn't charged to the new bytes.
  drain();
  written_ += bytes;
}

void OutputClock::pause(bool paused) {
  std::lock_guard<std::mutex> lock(mu_);
  drain();
  paused_ = paused;
}

void OutputClock::flush(int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  drain();
  // Empties the buffer without lowering written_, which written_bytes() reports. After
  // flush(30000), 88200 more bytes at 176400 a second put written_ms() at 30500.
  drained_ = mark_ = written_;
  base_ms_ = ms;
  carry_ = {};
}

int OutputClock::free_bytes() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!realtime_) return 1 << 24;
  drain();
  // wrote() takes more than the free room, so the fill can pass buffer_bytes; the room then reads
  // zero.
  return static_cast<int>(std::max(0L, buffer_bytes - (written_ - drained_)));
}

bool OutputClock::playing() {
  std::lock_guard<std::mutex> lock(mu_);
  drain();
  return realtime_ && written_ > drained_;
}

int OutputClock::output_ms() {
  std::lock_guard<std::mutex> lock(mu_);
  drain();
  return base_ms_ + ms_of((realtime_ ? drained_ : written_) - mark_);
}

int OutputClock::written_ms() {
  std::lock_guard<std::mutex> lock(mu_);
  return base_ms_ + ms_of(written_ - mark_);
}

long OutputClock::written_bytes() {
  std::lock_guard<std::mutex> lock(mu_);
  return written_;
}

int OutputClock::ms_of(long bytes) const {
  return static_cast<int>(bytes * 1000 / rate_);
}

}  // namespace vellcli
