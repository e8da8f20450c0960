/*
 * Simulates an audio output in real time, with no thread of its own: calls such as write() and
 * output_ms() run advance() first, which plays what should have sounded since the last one. Those
 * bytes go to the listener, or into the stream's record if there is none. written, dropped and
 * played_ are running totals for a stream, and queued() is derived from them. The methods called
 * from outside take mu_, the helpers expect it held, and the listener runs under it, so it must
 * not call back into the model.
 */
#include "host/lib/host_alsa_model.h"

#include <algorithm>
#include <chrono>

namespace vellhost {
namespace {

// The host's input plugins write blocks of this size: a buffer with less
// room than that is full.
constexpr long block = 2048;
constexpr int step_back_ms = 20;  // how long the clock reads a period back

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Each entry of plays pairs a running byte total with the time it was reached, in rising order.
// The time is counted back from the first entry at or past n: at 176400 bytes a second, an entry
// for 17640 puts byte 8820 50 ms earlier. 0 means that n has not been played.
int64_t HeardStream::played_ns(long n) const {
  auto at = std::lower_bound(
      plays.begin(), plays.end(), n,
      [](const std::pair<long, int64_t> &p, long k) { return p.first < k; });
  if (at == plays.end()) return 0;
  return at->second - static_cast<int64_t>(at->first - n) * 1000000000 / rate;
}

HostAlsaModel::HostAlsaModel(HostAlsaTimings t) : t_(t) {}

void HostAlsaModel::set_listener(
    std::function<void(const char *, size_t)> listener) {
  std::lock_guard<std::mutex> lock(mu_);
  listener_ = std::move(listener);
}

bool HostAlsaModel::open(int fmt, int rate, int nch) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fmt != FMT_S16_LE || rate <= 0 || nch <= 0) return false;
  rate_ = rate * nch * 2;
  now_ = HeardStream{};
  now_.rate = rate_;
  now_.open_ns = last_ns_ = steady_ns();
  open_ = true;
  started_ = paused_ = false;
  frees_in_a_row_ = 0;
  queue_.clear();
  queue_at_ = 0;
  played_ = 0;
  carry_ns_ = 0;
  last_time_ = 0;
  flush_ms_ = 0;
  flush_played_ = 0;
  flush_ns_ = 0;
  return true;
}

long HostAlsaModel::period_bytes() const {
  return static_cast<long>(rate_) * t_.period_ms / 1000 / 4 * 4;
}

int HostAlsaModel::ms_of(long bytes) const {
  return static_cast<int>(bytes * 1000 / rate_);
}

// What waits in its own buffer: the device has taken up to a period of the
// rest.
long HostAlsaModel::queued() const {
  return now_.written - now_.dropped - played_;
}

long HostAlsaModel::own_fill() const {
  long unplayed = queued();
  return started_ ? std::max(0L, unplayed - period_bytes()) : unplayed;
}

void HostAlsaModel::start(int64_t now) {
  started_ = true;
  start_ns_ = last_ns_ = now;
  carry_ns_ = 0;
}

// The device plays in real time what it has, whole frames only; a device
// that ran dry goes on as soon as there is more, without credit for the
// time it had nothing.  The last period written stays in the output's own
// thread, never handed to the device, until more comes behind it.
void HostAlsaModel::advance(int64_t now) {
  int64_t begin = last_ns_ - carry_ns_;
  int64_t elapsed = now - begin;
  last_ns_ = now;
  if (!open_ || !started_ || paused_ || elapsed <= 0) {
    carry_ns_ = 0;
    return;
  }
  const int64_t fps = rate_ / 4;
  int64_t can = elapsed * fps / 1000000000;
  long frames = std::max(0L, queued() - period_bytes()) / 4;
  long take = static_cast<long>(std::min<int64_t>(can, frames));
  int64_t take_ns = take * 1000000000 / fps;
  // Time too short for a whole frame is carried over, so frequent calls don't slow playback: at
  // 44100 frames a second, 1 ms plays 44 frames and keeps 2268 ns. If the data ran out first,
  // nothing is carried.
  carry_ns_ = take < can ? 0 : elapsed - take_ns;
  if (take == 0) return;
  if (played_ == 0) now_.first_sound_ns = begin;
  now_.last_sound_ns = begin + take_ns;
  play_out(take * 4);
  now_.plays.emplace_back(played_, now_.last_sound_ns);
}

void HostAlsaModel::play_out(long bytes) {
  const char *p = queue_.data() + queue_at_;
  if (listener_)
    listener_(p, static_cast<size_t>(bytes));
  else
    now_.bytes.append(p, static_cast<size_t>(bytes));
  queue_at_ += static_cast<size_t>(bytes);
  played_ += bytes;
  // Waiting until over half the queue is played avoids moving the remainder on every call.
  if (queue_at_ > queue_.size() / 2) {
    queue_.erase(0, queue_at_);
    queue_at_ = 0;
  }
}

void HostAlsaModel::write(const void *data, int length) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return;
  int64_t now = steady_ns();
  // Catching up before the append keeps the new bytes from being played for time already past.
  advance(now);
  frees_in_a_row_ = 0;
  if (length <= 0) return;
  flush_ns_ = 0;
  queue_.append(static_cast<const char *>(data), static_cast<size_t>(length));
  now_.written += length;
  long room = static_cast<long>(rate_) * t_.buffer_ms / 1000 - own_fill();
  // Playback starts once another block would not fit: with a buffer of 88200 bytes, when more than
  // 86152 are waiting.
  if (!started_ && room < block) start(now);
}

int HostAlsaModel::free_bytes() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return 0;
  int64_t now = steady_ns();
  advance(now);
  // A second call with no write in between is taken as the end of the data; it also starts a
  // stream too short to fill the buffer.
  if (++frees_in_a_row_ == 2) now_.told_end = now_.written;
  if (frees_in_a_row_ >= 2 && !started_) start(now);
  long room = static_cast<long>(rate_) * t_.buffer_ms / 1000 - own_fill();
  return static_cast<int>(std::max(0L, room));
}

bool HostAlsaModel::playing() {
  std::lock_guard<std::mutex> lock(mu_);
  advance(steady_ns());
  return open_ && started_ && !paused_ && queued() > period_bytes();
}

int HostAlsaModel::output_ms() {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t now = steady_ns();
  advance(now);
  int t = flush_ms_ + ms_of(played_ - flush_played_);
  // With clock_runs_on_after_flush set, the clock follows real time after a flush, not bytes
  // played, until a write clears flush_ns_.
  if (flush_ns_ != 0 && started_ && !paused_)
    t = flush_ms_ + static_cast<int>((now - flush_ns_) / 1000000);
  bool sounding = started_ && !paused_ && queued() > period_bytes();
  if (t_.step_back_every_ms > 0 && sounding &&
      (now - start_ns_) / 1000000 % t_.step_back_every_ms < step_back_ms)
    t -= t_.period_ms;
  if (t_.clock_stops_short)
    t = std::min(t, flush_ms_ +
                        ms_of(now_.written - now_.dropped - flush_played_) -
                        t_.period_ms);
  t = std::max(t, 0);
  if (t < last_time_) now_.clock_steps_back++;
  last_time_ = t;
  return t;
}

int HostAlsaModel::written_ms() {
  std::lock_guard<std::mutex> lock(mu_);
  return flush_ms_ + ms_of(now_.written - now_.dropped - flush_played_);
}

void HostAlsaModel::pause(bool paused) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return;
  // Settles the time up to now under the old state, so that a pause neither loses sound nor adds
  // any.
  advance(steady_ns());
  paused_ = paused;
}

void HostAlsaModel::flush(int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return;
  advance(steady_ns());
  // Brings queued() to zero while played_ keeps its running total, which is why later times are
  // measured from flush_played_.
  now_.dropped += queued();
  queue_.clear();
  queue_at_ = 0;
  flush_ms_ = ms;
  flush_played_ = played_;
  flush_ns_ = t_.clock_runs_on_after_flush ? steady_ns() : 0;
  // A seek backwards must not count as a clock step back.
  last_time_ = ms;
}

void HostAlsaModel::close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return;
  int64_t now = steady_ns();
  advance(now);
  now_.heard = played_;
  now_.close_ns = now;
  size_t sound = queue_.find_last_not_of('\0');
  // Counts from the read position to the last nonzero byte, in whole frames: a distance of 9 gives
  // 12. Silence after that byte is left out.
  if (sound != std::string::npos && sound >= queue_at_)
    now_.lost_sound = static_cast<long>((sound - queue_at_) / 4 * 4 + 4);
  done_.push_back(std::move(now_));
  now_ = HeardStream{};
  open_ = false;
  queue_.clear();
  queue_at_ = 0;
}

std::vector<HeardStream> HostAlsaModel::streams() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<HeardStream> all = done_;
  if (open_) {
    advance(steady_ns());
    all.push_back(now_);
    all.back().heard = played_;
  }
  return all;
}

long HostAlsaModel::unplayed() {
  std::lock_guard<std::mutex> lock(mu_);
  advance(steady_ns());
  return open_ ? queued() : 0;
}

bool HostAlsaModel::started() {
  std::lock_guard<std::mutex> lock(mu_);
  return open_ && started_;
}

int HostAlsaModel::bytes_per_second() {
  std::lock_guard<std::mutex> lock(mu_);
  return rate_;
}

}  // namespace vellhost
