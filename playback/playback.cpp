// Playback of one file at a time: the host's main thread starts and stops
// it, the pump thread moves the player's PCM into the host's output.  The
// host may ask for the time from any of its threads meanwhile.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "players/contract.h"
#include "players/owner.h"
#include "plugin/vell.h"

namespace {

constexpr int block_size = 2048;  // 512 stereo frames of 16-bit samples

// Once a real-time output says it no longer plays, it may still hold the
// last of the song in its device (the host's ALSA output: up to a period).
// The song goes on until the output's clock shows it played, but no longer
// than the time the clock still owed then, at most the device's half
// second, and a tenth of a second more: a clock that stops short of the
// end, or never moves, can't keep the song going.
constexpr int tail_owed_max_ms = 500;
constexpr int tail_margin_ms = 100;

// Shared by the host's threads and the pump, without locks.
std::atomic<int> going;     // written by the host's thread, polled by the pump
std::atomic<int> eof;       // the pump has written all and said so (reset by
                            // play)
std::atomic<int> starting;  // play is setting up; read by any thread
std::atomic<int> audio_error;  // the last start failed; read by any thread
std::atomic<int> paused;       // written by pause; read by any thread
std::atomic<int> end_ms;       // the output's written time at the end,
                               // written by the pump before eof
std::atomic<int> shown_ms;     // the highest time get_time has reported
std::atomic<int64_t> tail_deadline_ms;  // 0: the output still plays
std::atomic<int> played_out;            // the song is over: get_time says -1
std::atomic<int> time_calls;  // get_time calls that may be in the output

// Set up by play before the pump starts; the pump's until stop has joined it.
int written;
unsigned char data[block_size];
UniqueFd datapipe;       // non-blocking read end of the player's output
UniqueFd wakeup;         // becomes readable when stop wants the pump to end
ChildProcess playerPID;  // the player, leader of its own process group
pthread_t decode_thread;

OutputPlugin *output() noexcept { return vell_input_ip.output; }

enum class PipeWait { ready, stopped, failed };

// Pump thread.  Waits until the pipe has something to say (data, end of
// file, an error) or stop wakes the pump.
PipeWait wait_for_pipe() noexcept {
  pollfd fds[2] = {{datapipe.get(), POLLIN, 0}, {wakeup.get(), POLLIN, 0}};
  int r;
  do r = poll(fds, 2, -1);
  while (r < 0 && errno == EINTR);
  if (r < 0) return PipeWait::failed;
  return fds[1].revents ? PipeWait::stopped : PipeWait::ready;
}

// Pump thread.  Reads until the block is full or the stream ends; a read
// (or a wait for the pipe) that fails in any way ends the stream.  The
// descriptor stays open until the pump has been joined, so it always is the
// player's pipe.  Returns whether the stream has ended.
bool fill_block() noexcept {
  while (written < block_size) {
    ssize_t n = read(datapipe.get(), data + written, block_size - written);
    if (n > 0) {
      written += static_cast<int>(n);
      continue;
    }
    if (n == 0 || errno != EAGAIN) return true;
    PipeWait w = wait_for_pipe();
    if (w != PipeWait::ready) return w == PipeWait::failed;
  }
  return false;
}

// Pump thread.  Waits for room in the output, polling every 10 ms.  False
// when stop came first.
bool wait_for_room(OutputPlugin *out) noexcept {
  while (out->buffer_free() < written) {
    xmms_usleep(10000);
    if (!going) return false;
  }
  return going != 0;
}

// Pump thread.  The whole song is in the output: tell it so, the way the
// host's outputs understand (two calls of buffer_free with no write between;
// a real-time output then starts a song shorter than its buffer), and only
// then announce the end.
void end_stream(OutputPlugin *out) noexcept {
  end_ms = out->written_time();
  out->buffer_free();
  out->buffer_free();
  eof = 1;
}

// Pump thread.  Nothing more to do until stop: sleep on the wake-up channel
// (polling only should that wait fail).
void idle_until_stop() noexcept {
  pollfd fd = {wakeup.get(), POLLIN, 0};
  while (going) {
    int r = poll(&fd, 1, -1);
    if (r > 0) return;
    if (r < 0 && errno != EINTR) xmms_usleep(10000);
  }
}

// Pump thread.  The last block after the end of the stream goes out like
// any other, even when it is empty.
void *play_loop(void *) {
  OutputPlugin *out = output();
  while (going) {
    bool ended = fill_block();
    vell_input_ip.add_vis_pcm(out->written_time(), FMT_S16_LE, 2, written,
                              data);
    if (!going || !wait_for_room(out)) break;
    out->write_audio(data, written);
    written = 0;
    if (ended) {
      end_stream(out);
      idle_until_stop();
    }
  }
  written = 0;
  return nullptr;
}

// Host thread.  A start that went wrong leaves nothing behind: the output is
// closed again, the player ended and reaped.
void fail_start(bool audio_open) noexcept {
  going = 0;
  audio_error = 1;
  if (audio_open) output()->close_audio();
  datapipe.reset();
  wakeup.reset();
  playerPID.kill_group();
}

bool set_nonblocking(int fd) noexcept {
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// Host thread.  Clears going and waits for the pump to end; only then may
// the pipe be closed.  Any get_time that saw going set is out of the output
// when this returns, so the output may be closed.
void end_pump() noexcept {
  going = 0;
  uint64_t one = 1;
  while (write(wakeup.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  pthread_join(decode_thread, nullptr);
  while (time_calls > 0) sched_yield();
}

// Host thread.  Everything a song starts from, before its output is open.
void reset_song() noexcept {
  written = 0;
  eof = 0;
  paused = 0;
  end_ms = 0;
  shown_ms = 0;
  tail_deadline_ms = 0;
  played_out = 0;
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

  wakeup.reset(eventfd(0, EFD_CLOEXEC));
  if (!wakeup.valid()) return fail_start(true);
  PlayerLaunch launch;
  if (!launch_player(i, path, launch)) return fail_start(true);
  playerPID = std::move(launch.child);
  datapipe = std::move(launch.pipe);
  if (!set_nonblocking(datapipe.get())) return fail_start(true);

  char *title = title_from_path(path);
  vell_input_ip.set_info(title, -1, 333000, 44100, 2);
  free(title);

  going = 1;
  if (pthread_create(&decode_thread, nullptr, play_loop, nullptr) != 0)
    return fail_start(true);
}

int64_t now_ms() noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Any host thread.  The highest of t and every time reported before in this
// song: an output's clock may step back now and then, the song's never does.
int hold_highest(int t) noexcept {
  int shown = shown_ms;
  while (t > shown && !shown_ms.compare_exchange_weak(shown, t)) {
  }
  return std::max(t, shown);
}

// Any host thread, once the stream has ended and while not paused.  Whether
// the output has played what it was given: it no longer says it plays, and
// its clock has reached the end or has had its time to (see tail_owed_max_ms
// above).  An output that is not playing because it has not started yet
// gets that time too.
bool output_played_out(OutputPlugin *out, int t) noexcept {
  if (out->buffer_playing()) {
    tail_deadline_ms = 0;
    return false;
  }
  int end = end_ms;
  if (t >= end) return true;
  int64_t now = now_ms();
  int64_t deadline = tail_deadline_ms;
  if (deadline == 0) {
    int64_t mine = now + std::min(end - t, tail_owed_max_ms) + tail_margin_ms;
    // Several threads may get here at once: the first deadline holds.
    deadline = tail_deadline_ms.compare_exchange_strong(deadline, mine)
                   ? mine
                   : deadline;
  }
  return now >= deadline;
}

// Counts a get_time that may call the output, so that stop can wait for it
// before closing the output.
struct OutputUse {
  OutputUse() noexcept { time_calls++; }
  ~OutputUse() { time_calls--; }
  OutputUse(const OutputUse &) = delete;
  OutputUse &operator=(const OutputUse &) = delete;
};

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
  tail_deadline_ms = 0;
}

// Any host thread, also while play or stop runs on another, and several at
// once.  The song is over once its output has played all of it; the time
// never goes back within a song.
int get_time() noexcept {
  if (starting) return 0;
  if (audio_error) return -2;
  OutputUse use;
  if (!going || played_out) return -1;
  OutputPlugin *out = output();
  int t = hold_highest(out->output_time());
  if (!eof || paused || !output_played_out(out, t)) return t;
  played_out = 1;
  return -1;
}
