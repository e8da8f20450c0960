// The player host's own ALSA output as it behaves, measured, in real time,
// for tests and for player authors to hear what the host will do with a
// song.  Nothing reaches a sound card: the "device" is a clock.
//
// - Its own buffer (3 s) in front of the device.  The device starts only
//   when that buffer is full, or when buffer_free is called twice with no
//   write_audio in between (the host's way of saying the stream has ended).
// - Once started, the device plays in real time, but the last period
//   (50 ms) written stays in the output's own thread: only more data behind
//   it moves it on to the device.
// - buffer_playing is false before the start, while paused, and once only
//   that last period is left: the device has played all it was given.
// - output_time follows the device; every so often, while the device
//   plays, it reads about one period back for a moment.
// - close_audio drops whatever has not been played yet, that last period
//   included: a stream followed by nothing but buffer_free calls loses it.
// - flush(ms) drops what is queued and sets its clock to ms, from where
//   it runs on with the wall clock until more is written.
//
// What the device played, and when, is kept for each stream.  Thread-safe:
// every call takes one lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "plugin/host_records.h"

namespace vellhost {

struct HostAlsaTimings {
  int buffer_ms = 3000;  // its own buffer
  int period_ms = 50;    // what the output keeps back of a stream's end
  // How often the clock reads a period back, for 20 ms; 0: never.
  int step_back_every_ms = 300;
  // The clock never counts the last period of a stream: it stops short.
  bool clock_stops_short = false;
  // After a flush, until more is written, the clock of a started device
  // runs on with the wall clock as if it played; once more has come it
  // reads where the sound is.
  bool clock_runs_on_after_flush = true;
};

// One stream, from open_audio to close_audio.  Times are steady-clock ns.
struct HeardStream {
  long written = 0;  // bytes write_audio took
  // written when the stream was last told it had ended (two buffer_free
  // calls with no write between); -1: never.  What comes after is no more
  // of the song.
  long told_end = -1;
  long dropped = 0;  // of those, bytes a flush dropped unplayed
  long heard = 0;    // bytes the device played before the close
  // Of what it had not played at the close, the bytes up to the last that
  // is not silence: the sound the close dropped.
  long lost_sound = 0;
  std::string bytes;  // those bytes, unless a listener took them
  int64_t open_ns = 0;
  int64_t first_sound_ns = 0;  // the device began to play it; 0: never
  int64_t last_sound_ns = 0;   // its last byte had played
  int64_t close_ns = 0;
  int clock_steps_back = 0;  // times output_time read lower than before
  int rate = 176400;         // bytes a second
  // (bytes played in all, when the last of them had played), one entry
  // each time the device played on.
  std::vector<std::pair<long, int64_t>> plays;

  // When byte n of the stream (counted from 1) had played; 0: never.
  int64_t played_ns(long n) const;
};

class HostAlsaModel {
 public:
  explicit HostAlsaModel(HostAlsaTimings t = {});

  // Takes what the device plays, as it plays it, instead of HeardStream's
  // bytes.  Called with the model's lock held.  Set before open.
  void set_listener(std::function<void(const char *, size_t)> listener);

  // The output's slots.
  bool open(int fmt, int rate, int nch);
  void write(const void *data, int length);
  void close();
  void pause(bool paused);
  void flush(int ms);
  int free_bytes();
  bool playing();
  int output_ms();
  int written_ms();

  // The streams closed so far, and the one open now (if any) as it stands.
  std::vector<HeardStream> streams();
  // Bytes of the open stream not played yet.
  long unplayed();
  bool started();
  int bytes_per_second();
  const HostAlsaTimings &timings() const { return t_; }

 private:
  // All with mu_ held.
  void advance(int64_t now);
  void play_out(long bytes);
  void start(int64_t now);
  long own_fill() const;
  long queued() const;  // written, not dropped, not played
  long period_bytes() const;
  int ms_of(long bytes) const;

  const HostAlsaTimings t_;
  std::mutex mu_;
  std::function<void(const char *, size_t)> listener_;
  std::vector<HeardStream> done_;
  HeardStream now_;
  bool open_ = false;
  bool started_ = false;
  bool paused_ = false;
  int frees_in_a_row_ = 0;
  int rate_ = 176400;  // bytes a second
  std::string queue_;  // written, not played yet, from queue_at_
  size_t queue_at_ = 0;
  long played_ = 0;
  int64_t last_ns_ = 0;    // advanced up to here
  int64_t start_ns_ = 0;   // the device started
  int64_t carry_ns_ = 0;   // play time not yet a whole frame
  int last_time_ = 0;      // the last output_time, to count steps back
  int flush_ms_ = 0;       // the clock's time at the last flush
  long flush_played_ = 0;  // played_ then
  int64_t flush_ns_ = 0;   // then; 0 once more has been written
};

}  // namespace vellhost
