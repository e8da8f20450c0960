// The song's clock: the time get_time shows any host thread, the end of the
// song, and the place a seek holds until its sound is in the output.  The
// state defined here is get_time's, which may run on several host threads
// at once; the pump moves shown to a seek's place, play resets it all.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "playback/playback_state.h"

// The highest time get_time has reported since the song or its last seek
// started, in the low 32 bits; the count of seeks carried out in the high
// ones, so that a time read before a seek never counts after it.
std::atomic<int64_t> shown;
std::atomic<int> played_out;  // the song is over: get_time says -1
std::atomic<int> time_calls;  // get_time calls that may be in the output

namespace {

// After a seek the time shows the asked place until its sound is in the
// output; near the told end (within held_near_end_ms), no longer than
// held_max_ms, for a host that moves on when the time stands still there.
constexpr int held_near_end_ms = 1500;
constexpr int held_max_ms = 300;

// Any host thread.  The highest of t, read from the output's clock after
// seeks seeks had been carried out, and every time reported before since
// the last of them: an output's clock may step back now and then, the
// song's never does.  A time read before a seek that has since been carried
// out counts for nothing.
int hold_highest(int t, int64_t seeks) noexcept {
  int64_t now = shown;
  while ((now >> 32) == seeks && t > static_cast<int32_t>(now) &&
         !shown.compare_exchange_weak(now, seeks << 32 | t)) {
  }
  int high = static_cast<int32_t>(now);
  return (now >> 32) == seeks ? std::max(t, high) : high;
}

// Any host thread, once the stream has ended and while not paused.  Whether
// the output has played the song, its clock at t: the pump has seen it
// (see play_tail), or the clock has passed the end with silence behind it,
// or reached it with nothing more to play.
bool output_played_out(OutputPlugin *out, int t) noexcept {
  if (tail_over) return true;
  int end = end_ms;
  if (tail_silence) return t > end;
  return t >= end && !out->buffer_playing();
}

// Any host thread.  Whether the time shows the place a seek asked for
// rather than the output's clock: until that place's sound is in the
// output, but near the told end for held_max_ms at most.
bool holds_seek_place(int ms) noexcept {
  if (placed) return false;
  int length = told_length_ms;
  if (length < 0 || ms < length - held_near_end_ms) return true;
  return now_ms() - placed_at_ms < held_max_ms;
}

// Counts a get_time that may call the output, so that stop can wait for it
// before closing the output.
struct OutputUse {
  OutputUse() noexcept { time_calls++; }
  ~OutputUse() { time_calls--; }
  OutputUse(const OutputUse &) = delete;
  OutputUse &operator=(const OutputUse &) = delete;
};

}  // namespace

// Any host thread, also while play or stop runs on another, and several at
// once.  The song is over once its output has played all of it; the time
// never goes back within a song, except to where a seek takes it.
int get_time() noexcept {
  if (starting) return 0;
  if (audio_error) return -2;
  OutputUse use;
  if (!going || played_out) return -1;
  int to = seek_to;
  if (to >= 0) return to;  // not carried out yet, but as good as done
  OutputPlugin *out = output();
  int64_t seeks = shown >> 32;
  int at = static_cast<int32_t>(shown.load());
  if (holds_seek_place(at)) return at;
  int t = hold_highest(out->output_time(), seeks);
  if (!eof) return t;
  // Past the end, the clock counts the silence behind it.
  if (paused || !output_played_out(out, t))
    return tail_silence ? std::min(t, static_cast<int>(end_ms)) : t;
  played_out = 1;
  return -1;
}
