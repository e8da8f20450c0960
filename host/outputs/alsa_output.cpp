#include "host/outputs/alsa_output.h"

#include <alsa/asoundlib.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace vellcli {
namespace {

using Clock = std::chrono::steady_clock;

// Room of our own beyond the device's, two of the plugin's blocks: the
// device's buffer fills to the brim although the blocks don't fit it
// exactly, which a device behind a sound server needs before it starts.
constexpr long own_room = 4096;

// libasound says some things only as text through its error handler
// ("Unknown PCM foo").  Keep the last such text for our own message rather
// than let the library print it in the middle of our lines.
std::mutex lib_mu;
std::string lib_text;

void keep_lib_text(const char *, int, const char *, int, const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // libasound's plugins end their messages with a newline, some of them.
  size_t end = strlen(buf);
  while (end > 0 && (buf[end - 1] == '\n' || buf[end - 1] == ' ')) end--;
  std::lock_guard<std::mutex> lock(lib_mu);
  lib_text.assign(buf, end);
}

std::string take_lib_text() {
  std::lock_guard<std::mutex> lock(lib_mu);
  std::string t;
  t.swap(lib_text);
  return t;
}

struct PcmCloser {
  void operator()(snd_pcm_t *pcm) const { snd_pcm_close(pcm); }
};
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmCloser>;

// The pump writes and asks for room from its thread, the host pauses and
// asks for the time from its own: every call takes mu_, and the device is
// opened non-blocking so that no call waits on it while holding the lock.
class AlsaOutput : public Output {
 public:
  AlsaOutput(std::string device, AlsaPause pause)
      : device_(std::move(device)), pause_mode_(pause) {}

  bool open(int rate, int channels) override;
  void write(const void *data, int length) override;
  int free_bytes() override;
  int written_ms() override;
  void flush(int ms) override;
  void pause(bool paused) override;
  bool playing() override;
  int output_ms() override;
  void close() override;
  long stream_bytes() override;
  bool failed() override { return failed_; }
  std::string error() override;
  std::string stream_note() override;

 private:
  // All with mu_ held.
  int configure(snd_pcm_t *pcm, int rate, int channels);
  int stop_when_dry(bool stop);
  void feed(bool ended);
  void catch_up();
  void took(long frames);
  bool recover(int err);
  long delay_frames();
  long reported_delay_frames();
  void start_dry_clock();
  snd_pcm_sframes_t avail_now();
  long room_frames();
  void requeue();
  void drain();
  void fail(const char *what, int err);
  std::string describe(const char *what, int err);
  long ms_of(long frames) const { return frames * 1000 / rate_; }

  const std::string device_;
  const AlsaPause pause_mode_;
  std::mutex mu_;
  PcmPtr pcm_;
  int rate_ = 44100;
  size_t frame_ = 4;
  snd_pcm_uframes_t buffer_frames_ = 0;
  snd_pcm_uframes_t write_frames_ = 1;  // the least a write gives the device
  bool can_pause_ = false;
  bool paused_ = false;
  bool device_paused_ = false;
  bool ending_ = false;  // the device doesn't stop when it runs dry
  // Once ending_, the device plays on in real time: from dry_since_, when
  // it held dry_unplayed_ frames, it holds less by the clock.
  Clock::time_point dry_since_;
  long dry_unplayed_ = 0;
  std::vector<char> pending_;  // taken from the plugin, not yet by the device
  std::vector<char> recent_;   // the last bytes the device took, to requeue
  long stream_bytes_ = 0;      // taken from the plugin
  long device_frames_ = 0;     // taken by the device, less what was requeued
  long played_frames_ = 0;     // the most reported: time never goes back
  long base_frames_ = 0;       // where the last flush set the clock
  long flush_bytes_ = 0;       // stream_bytes_ at the last flush
  long underruns_ = 0;
  std::atomic<bool> failed_{false};
  std::string error_;
  std::string note_;
};

bool AlsaOutput::open(int rate, int channels) {
  std::lock_guard<std::mutex> lock(mu_);
  pcm_.reset();
  rate_ = rate;
  frame_ = 2 * static_cast<size_t>(channels);
  pending_.clear();
  recent_.clear();
  stream_bytes_ = device_frames_ = played_frames_ = underruns_ = 0;
  base_frames_ = flush_bytes_ = 0;
  paused_ = device_paused_ = ending_ = false;
  failed_ = false;
  error_.clear();
  note_.clear();
  take_lib_text();
  snd_pcm_t *raw = nullptr;
  int err = snd_pcm_open(&raw, device_.c_str(), SND_PCM_STREAM_PLAYBACK,
                         SND_PCM_NONBLOCK);
  if (err < 0) {
    error_ = describe("can't be opened", err);
    return false;
  }
  PcmPtr pcm(raw);
  if ((err = configure(pcm.get(), rate, channels)) < 0) {
    error_ = describe("can't play 16-bit stereo at 44,100 Hz", err);
    return false;
  }
  // Opened without blocking, so that a device that is busy or a server
  // that doesn't answer makes a failed open rather than a hang; written
  // with blocking writes of no more than the room there is.
  snd_pcm_nonblock(pcm.get(), 0);
  pcm_ = std::move(pcm);
  return true;
}

int AlsaOutput::configure(snd_pcm_t *pcm, int rate, int channels) {
  int err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE,
                               SND_PCM_ACCESS_RW_INTERLEAVED, channels,
                               static_cast<unsigned>(rate), 1, alsa_latency_us);
  if (err < 0) return err;
  snd_pcm_uframes_t period = 0;
  if ((err = snd_pcm_get_params(pcm, &buffer_frames_, &period)) < 0) return err;
  // A period, as ALSA's own writers wait for; half the buffer on a device
  // of one period, which would otherwise never have room for a whole one
  // while it plays.
  write_frames_ =
      std::max<snd_pcm_uframes_t>(1, std::min(period, buffer_frames_ / 2));
  snd_pcm_hw_params_t *hw;
  snd_pcm_hw_params_alloca(&hw);
  if ((err = snd_pcm_hw_params_current(pcm, hw)) < 0) return err;
  can_pause_ = snd_pcm_hw_params_can_pause(hw) == 1;
  // The device starts on a full buffer, as set_params leaves it: our own
  // room lets the plugin's blocks fill it to the brim.
  return 0;
}

// Whether the device stops when it runs dry.  Once the stream may have
// ended (the host asks whether it still plays) it must not: a device behind
// a sound server would stop as soon as its own buffer is empty, and drop
// what the server still holds.  What has played is filled with silence
// meanwhile, so that hardware never plays its buffer twice.
int AlsaOutput::stop_when_dry(bool stop) {
  snd_pcm_sw_params_t *sw;
  snd_pcm_sw_params_alloca(&sw);
  int err = snd_pcm_sw_params_current(pcm_.get(), sw);
  if (err < 0) return err;
  snd_pcm_uframes_t boundary = 0;
  snd_pcm_sw_params_get_boundary(sw, &boundary);
  snd_pcm_sw_params_set_stop_threshold(pcm_.get(), sw,
                                       stop ? buffer_frames_ : boundary);
  snd_pcm_sw_params_set_silence_threshold(pcm_.get(), sw, 0);
  snd_pcm_sw_params_set_silence_size(pcm_.get(), sw, stop ? 0 : boundary);
  if ((err = snd_pcm_sw_params(pcm_.get(), sw)) == 0) ending_ = !stop;
  if (err == 0 && !stop) start_dry_clock();
  return err;
}

void AlsaOutput::write(const void *data, int length) {
  if (length <= 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  stream_bytes_ += length;
  if (!pcm_ || failed_) return;
  auto p = static_cast<const char *>(data);
  pending_.insert(pending_.end(), p, p + length);
  if (!paused_) feed(false);
}

// Gives the device what it has room for, a period at least until the stream
// may have ended (ended: the host asks whether it still plays, or closes);
// the rest waits in pending_, and a partial frame waits for the rest of its
// bytes.  A sound server takes each write as a piece of its own: a stream
// that comes in pieces of a few frames runs dry between them where the
// server's sink reads ahead, and what comes late is skipped.
void AlsaOutput::feed(bool ended) {
  if (!pcm_ || failed_ || pending_.size() < frame_) return;
  catch_up();
  while (pcm_ && !failed_) {
    long room = room_frames();
    // The write blocks, but only until the device has noticed room that its
    // clock says is there: never for long.
    long frames = std::min(static_cast<long>(pending_.size() / frame_), room);
    long least = ended ? 1 : static_cast<long>(write_frames_);
    // A device that has not started yet starts on a full buffer: its last
    // room is filled whatever its size.
    if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED)
      least = std::min(least, room);
    if (frames < std::max(least, 1L)) return;
    snd_pcm_sframes_t n = snd_pcm_writei(
        pcm_.get(), pending_.data(), static_cast<snd_pcm_uframes_t>(frames));
    if (n == -EAGAIN) return;
    if (n < 0) {
      if (!recover(static_cast<int>(n))) return;
      continue;
    }
    took(n);
  }
}

void AlsaOutput::took(long frames) {
  auto bytes = static_cast<long>(frames * frame_);
  // Kept even where the device can pause, in case its pause fails.  What
  // the device holds is at most its buffer, plus what a sound server behind
  // it may hold: twice the buffer is plenty, trimmed now and then.
  recent_.insert(recent_.end(), pending_.begin(), pending_.begin() + bytes);
  auto keep = static_cast<long>(2 * buffer_frames_ * frame_);
  if (static_cast<long>(recent_.size()) > 2 * keep)
    recent_.erase(recent_.begin(), recent_.end() - keep);
  pending_.erase(pending_.begin(), pending_.begin() + bytes);
  device_frames_ += frames;
}

// Before new audio.  A device that was told not to stop when it runs dry,
// and did run dry, is behind: its room exceeds its buffer.  That is an
// underrun as any other, and it starts afresh.
void AlsaOutput::catch_up() {
  snd_pcm_t *pcm = pcm_.get();
  snd_pcm_sframes_t avail = avail_now();
  if (avail > static_cast<snd_pcm_sframes_t>(buffer_frames_)) {
    underruns_++;
    snd_pcm_drop(pcm);
    int err = snd_pcm_prepare(pcm);
    if (err < 0) {
      fail("failed", err);
      return;
    }
  }
  if (ending_) stop_when_dry(true);
}

// An underrun (the player was slower than real time) or a suspend: the
// device is prepared again and playback goes on.  Anything else that
// snd_pcm_recover can't mend loses the device.
bool AlsaOutput::recover(int err) {
  if (err == -EPIPE) underruns_++;
  int r = snd_pcm_recover(pcm_.get(), err, 1);
  if (r < 0) {
    fail("failed", r);
    return false;
  }
  return true;
}

int AlsaOutput::free_bytes() {
  std::lock_guard<std::mutex> lock(mu_);
  if (paused_) return 0;
  // A lost device takes everything, so that the pump never waits on it.
  if (!pcm_ || failed_) return 1 << 20;
  feed(false);
  long free = room_frames() * static_cast<long>(frame_) + own_room -
              static_cast<long>(pending_.size());
  return static_cast<int>(std::max(0L, free));
}

int AlsaOutput::written_ms() {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(ms_of(base_frames_ + (stream_bytes_ - flush_bytes_) /
                                                   static_cast<long>(frame_)));
}

// The device's free room now.  A device that is a plugin over a sound
// server (pulse) learns of the room the server made only when its events
// are looked at, which a blocking write does by waiting and a poll with no
// time does at once: without it, the room it reports stays what it was,
// and a writer that asks and sleeps starves it.
snd_pcm_sframes_t AlsaOutput::avail_now() {
  snd_pcm_wait(pcm_.get(), 0);
  return snd_pcm_avail(pcm_.get());
}

// The room in the device's buffer by its clock: the buffer less what it
// holds unplayed.  What a device over a sound server reports as its free
// room lags behind (it learns of the room the server made when it looks at
// its events, which a blocking write does as it waits); its delay does not.
long AlsaOutput::room_frames() {
  return std::max(0L, static_cast<long>(buffer_frames_) - delay_frames());
}

// Frames the device holds that have not been played yet.  Once nothing
// more comes (ending_), no more than the clock leaves of what it held: a
// sound server's delay counts its own latency too, and some servers (the
// pulse server of PipeWire) report that latency for ever once their queue
// has run dry, so that the device would never have played out.  The end is
// not cut short by it: close drains what the server still holds.
long AlsaOutput::delay_frames() {
  long held = reported_delay_frames();
  if (!pcm_ || !ending_ || paused_ ||
      snd_pcm_state(pcm_.get()) != SND_PCM_STATE_RUNNING)
    return held;
  auto gone = std::chrono::duration_cast<std::chrono::microseconds>(
                  Clock::now() - dry_since_)
                  .count() *
              rate_ / 1000000;
  return std::min(held, std::max(0L, dry_unplayed_ - static_cast<long>(gone)));
}

long AlsaOutput::reported_delay_frames() {
  if (!pcm_) return 0;
  snd_pcm_state_t state = snd_pcm_state(pcm_.get());
  if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SETUP ||
      state == SND_PCM_STATE_OPEN)
    return 0;
  snd_pcm_sframes_t d = 0;
  if (snd_pcm_delay(pcm_.get(), &d) < 0) return 0;
  return std::clamp(static_cast<long>(d), 0L, device_frames_ - base_frames_);
}

// The clock of a device that plays on without more audio starts now: at
// the end of the stream, when it starts, and when it resumes.
void AlsaOutput::start_dry_clock() {
  dry_since_ = Clock::now();
  dry_unplayed_ = reported_delay_frames();
}

int AlsaOutput::output_ms() {
  std::lock_guard<std::mutex> lock(mu_);
  played_frames_ = std::max(played_frames_, device_frames_ - delay_frames());
  return static_cast<int>(ms_of(played_frames_));
}

bool AlsaOutput::playing() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!pcm_ || failed_) return false;
  if (paused_) return true;
  feed(true);
  if (pending_.size() >= frame_) return true;
  if (!ending_) stop_when_dry(false);
  switch (snd_pcm_state(pcm_.get())) {
    case SND_PCM_STATE_PREPARED:
      // Less than a full buffer: the end of a short stream.
      if (delay_frames() == 0) return false;
      snd_pcm_start(pcm_.get());
      start_dry_clock();
      return true;
    case SND_PCM_STATE_RUNNING:
    case SND_PCM_STATE_DRAINING:
      return delay_frames() > 0;
    case SND_PCM_STATE_PAUSED:
      return true;
    default:
      return false;  // stopped on an underrun: all of it has played
  }
}

// A seek: what the device and we hold is dropped, and the clock starts
// again at ms.  A pause holds on: what comes next waits for the resume.
void AlsaOutput::flush(int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!pcm_ || failed_) return;
  snd_pcm_drop(pcm_.get());
  int err = snd_pcm_prepare(pcm_.get());
  if (err < 0) {
    fail("failed", err);
    return;
  }
  device_paused_ = false;
  pending_.clear();
  recent_.clear();
  base_frames_ = static_cast<long>(ms) * rate_ / 1000;
  device_frames_ = played_frames_ = base_frames_;
  flush_bytes_ = stream_bytes_;
}

void AlsaOutput::pause(bool paused) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!pcm_ || failed_ || paused == paused_) return;
  paused_ = paused;
  if (paused) {
    // Not yet started, or played out: it holds still by itself.
    if (snd_pcm_state(pcm_.get()) != SND_PCM_STATE_RUNNING) return;
    if (pause_mode_ == AlsaPause::device && can_pause_ &&
        snd_pcm_pause(pcm_.get(), 1) == 0) {
      device_paused_ = true;
      return;
    }
    requeue();
    return;
  }
  if (device_paused_) {
    device_paused_ = false;
    int err = snd_pcm_pause(pcm_.get(), 0);
    if (err < 0 && !recover(err)) return;
  }
  if (ending_) start_dry_clock();
  feed(false);
}

// A pause without the device's help: what it still holds goes back in
// front of pending_, the device is emptied, and a resume writes it again.
void AlsaOutput::requeue() {
  long queued =
      std::min(delay_frames(), static_cast<long>(recent_.size() / frame_));
  snd_pcm_drop(pcm_.get());
  int err = snd_pcm_prepare(pcm_.get());
  if (err < 0) {
    fail("failed", err);
    return;
  }
  pending_.insert(pending_.begin(),
                  recent_.end() - queued * static_cast<long>(frame_),
                  recent_.end());
  recent_.clear();
  device_frames_ -= queued;
}

// Lets the device play what it holds, within a bound: a device that stops
// playing is dropped after its buffer's time and half a second more.
void AlsaOutput::drain() {
  auto end = Clock::now() + std::chrono::microseconds(alsa_latency_us) +
             std::chrono::milliseconds(500);
  snd_pcm_t *pcm = pcm_.get();
  auto waited_too_long = [&] {
    if (Clock::now() < end) return false;
    snd_pcm_drop(pcm);
    return true;
  };
  for (;;) {  // what the device had no room for yet
    feed(true);
    if (failed_) return;
    if (pending_.size() < frame_) break;
    if (waited_too_long()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ending_) stop_when_dry(false);
  if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED && delay_frames() > 0) {
    snd_pcm_start(pcm);
    start_dry_clock();
  }
  while (snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING && delay_frames() > 0) {
    if (waited_too_long()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Played out: the drain only completes the device's own work (a file
  // device writes its last bytes, a sound server its own buffer).
  snd_pcm_nonblock(pcm, 0);
  snd_pcm_drain(pcm);
}

void AlsaOutput::close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!pcm_) return;
  // A stop while paused ends the song where it stands.
  if (paused_ || failed_)
    snd_pcm_drop(pcm_.get());
  else
    drain();
  if (underruns_ > 0)
    note_ = std::to_string(underruns_) +
            (underruns_ == 1 ? " underrun" : " underruns") +
            " on ALSA device " + device_ + ": the player fell behind real time";
  pcm_.reset();
}

long AlsaOutput::stream_bytes() {
  std::lock_guard<std::mutex> lock(mu_);
  return stream_bytes_;
}

std::string AlsaOutput::error() {
  std::lock_guard<std::mutex> lock(mu_);
  return error_;
}

std::string AlsaOutput::stream_note() {
  std::lock_guard<std::mutex> lock(mu_);
  return note_;
}

void AlsaOutput::fail(const char *what, int err) {
  failed_ = true;
  error_ = describe(what, err);
  pending_.clear();
}

std::string AlsaOutput::describe(const char *what, int err) {
  std::string s =
      "ALSA device " + device_ + " " + what + ": " + snd_strerror(err);
  std::string lib = take_lib_text();
  if (!lib.empty()) s += " (" + lib + ")";
  return s;
}

}  // namespace

std::unique_ptr<Output> make_alsa_output(const std::string &device,
                                         AlsaPause pause) {
  snd_lib_error_set_handler(keep_lib_text);
  return std::make_unique<AlsaOutput>(device, pause);
}

}  // namespace vellcli
