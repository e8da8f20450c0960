// What the host's main thread calls to play a song: play, stop, pause and
// seek.  The state defined here is written by that thread (a seek is also
// cleared by the pump once carried out); the pump and get_time read it.
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <string>

#include "playback/info_channel.h"
#include "playback/playback_state.h"
#include "players/owner.h"
#include "players/process.h"
#include "plugin/vell.h"

// Shared with the pump and get_time, without locks.
std::atomic<int> going;     // written by the host's thread, polled by the pump
std::atomic<int> starting;  // play is setting up; read by any thread
std::atomic<int> audio_error;  // the last start failed; read by any thread
std::atomic<int> paused;       // written by pause; read by any thread
// A seek the pump has yet to carry out: the new time in milliseconds, or
// -1.  Written by the host's thread (seek) and cleared by the pump once the
// output has been moved there.
std::atomic<int> seek_to{-1};

// Set up by play before the pump starts; the pump's until stop has joined it.
UniqueFd datapipe;       // non-blocking read end of the player's output
UniqueFd wakeup;         // readable when stop or seek wants the pump's ear
UniqueFd infopipe;       // non-blocking read end of the player's info channel
ChildProcess playerPID;  // the player, leader of its own process group
int owner;               // the player's index, for a restart at an offset
std::string song_path;
std::string path_title;  // the title the song has until its player names it

namespace {

pthread_t decode_thread;

// A seek that comes before whether the player can seek is known is held
// here (or -1) and carried out, or dropped, once it is known.
std::atomic<int> held_seek{-1};

}  // namespace

// Pump thread, or the host's in seek.  Once whether the player seeks is
// known, a seek held until then is carried out, or dropped.  Whichever of
// the two threads comes second moves it.
void settle_held_seek() noexcept {
  int h = held_seek.exchange(-1);
  if (h < 0 || !seekable || played_out) return;
  int none = -1;
  seek_to.compare_exchange_strong(none, h);
}

namespace {

// Host thread.  A start that went wrong leaves nothing behind: the output is
// closed again, the player ended and reaped.
void fail_start(bool audio_open) noexcept {
  going = 0;
  audio_error = 1;
  if (audio_open) output()->close_audio();
  datapipe.reset();
  infopipe.reset();
  wakeup.reset();
  playerPID.kill_group();
}

// Host thread.  Gets the pump's attention, wherever it waits.
void wake_pump() noexcept {
  uint64_t one = 1;
  while (write(wakeup.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Host thread.  Clears going and waits for the pump to end; only then may
// the pipe be closed.  Any get_time that saw going set is out of the output
// when this returns, so the output may be closed.
void end_pump() noexcept {
  going = 0;
  wake_pump();
  pthread_join(decode_thread, nullptr);
  seek_to = -1;
  while (time_calls > 0) sched_yield();
}

// Host thread.  Everything a song starts from, before its output is open.
void reset_song() noexcept {
  written = 0;
  eof = 0;
  paused = 0;
  end_ms = 0;
  shown = 0;
  tail_silence = 0;
  tail_over = 0;
  played_out = 0;
  seek_to = -1;
  seekable = 0;
  seek_known = 0;
  held_seek = -1;
  placed = 1;
  told_length_ms = -1;
}

// Host thread.  Finds the owner, opens the output, starts the player and
// the pump; going is set only once the output is open.
void start(char *path) noexcept {
  bool unanswered;
  int i = whose_file(path, &unanswered);
  if (i == -1) {
    // No player could even be asked: that is a start that failed, not a
    // file that nobody plays.
    if (unanswered) audio_error = 1;
    return;
  }

  reset_song();
  if (!output()->open_audio(FMT_S16_LE, 44100, 2)) return fail_start(false);

  char *title = title_from_path(path);
  try {
    song_path = path;
    path_title = title ? title : "";
  } catch (const std::bad_alloc &) {
    free(title);
    return fail_start(true);
  }
  owner = i;
  info = InfoChannel();
  wakeup.reset(eventfd(0, EFD_CLOEXEC));
  if (!wakeup.valid() || !launch_run(0)) {
    free(title);
    return fail_start(true);
  }

  vell_input_ip.set_info(title, -1, 333000, 44100, 2);
  free(title);

  going = 1;
  if (pthread_create(&decode_thread, nullptr, play_loop, nullptr) != 0)
    return fail_start(true);
}

// Should the host exit while a song plays, the pump is ended before the
// pipe above is closed, and the player is killed with its group rather than
// waited for: it may never end by itself.  Declared last, so it runs first.
struct EndPlaybackAtExit {
  ~EndPlaybackAtExit() {
    if (!going) return;
    end_pump();
    playerPID.kill_group();
  }
} end_playback_at_exit;

}  // namespace

// Host thread; play and stop always come from the same one, in turn.  While
// it sets up, get_time from another thread says the song is at its start.
void play(char *path) noexcept {
  starting = 1;
  audio_error = 0;
  start(path);
  starting = 0;
}

// Host thread.  Returns once the pump has ended and the output is closed;
// a player still running 10 ms later is killed with its whole group.
void stop() noexcept {
  if (!going) return;
  end_pump();
  datapipe.reset();  // a player still writing now fails with a broken pipe
  infopipe.reset();
  wakeup.reset();
  output()->close_audio();
  // The player has 10 ms to go; stop returns as soon as it has.
  if (playerPID.wait_for(10)) return;
  playerPID.kill_group();
}

// Host thread.  The player is not signalled: while the output is paused the
// pump waits for room and the player blocks in its writes.  A paused song is
// not over, whatever its output says.
void pause(short p) noexcept {
  if (p) paused = 1;
  output()->pause(p);
  if (!p) paused = 0;
  if (!p && going) wake_pump();
}

// Host thread.  Only for a song whose player said it can start at an
// offset, and that is not over; the pump carries the seek out, so the host
// never waits for the player.  Seeks that come faster than the pump takes
// them end at the last.  A seek before the player has said whether it can
// is held until it has: then carried out before anything more is written,
// or dropped.
void seek(int seconds) noexcept {
  if (!going || played_out) return;
  int s = seconds < 0 ? 0 : seconds;
  int ms = s < INT_MAX / 1000 ? s * 1000 : INT_MAX / 1000 * 1000;
  if (!seekable) {
    if (seek_known) return;
    held_seek = ms;
    if (!seek_known) return;
    settle_held_seek();
    if (seek_to < 0) return;
  }
  seek_to = ms;
  wake_pump();
}
