// Playback of one file at a time: the host's main thread starts and stops
// it, the pump thread moves the player's PCM into the host's output.  The
// host may ask for the time from any of its threads meanwhile.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

#include "players/contract.h"
#include "players/owner.h"
#include "plugin/vell.h"

namespace {

constexpr int block_size = 2048;  // 512 stereo frames of 16-bit samples

// Shared by the host's thread and the pump, without locks.
std::atomic<int> going;  // written by the host's thread, polled by the pump
std::atomic<int> eof;    // written by the pump (reset by play)
std::atomic<int> audio_error;  // the last start failed; read by any thread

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

// Pump thread.  The last block after the end of the stream goes out like
// any other, even when it is empty.  The end is announced only once that
// block has been written, so that a host which stops as soon as get_time
// reports the end never loses it.
void *play_loop(void *) {
  OutputPlugin *out = output();
  while (going) {
    if (eof) {
      xmms_usleep(10000);  // played out: idle until stop
      continue;
    }
    bool ended = fill_block();
    vell_input_ip.add_vis_pcm(out->written_time(), FMT_S16_LE, 2, written,
                              data);
    if (!going) break;
    while (out->buffer_free() < written) {
      xmms_usleep(10000);
      if (!going) break;
    }
    if (!going) break;
    out->write_audio(data, written);
    written = 0;
    if (ended) eof = 1;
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
// the pipe be closed.
void end_pump() noexcept {
  going = 0;
  uint64_t one = 1;
  while (write(wakeup.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  pthread_join(decode_thread, nullptr);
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

// Host thread; play and stop always come from the same one, in turn.
void play(char *path) noexcept {
  audio_error = 0;
  bool unanswered;
  int i = whose_file(path, &unanswered);
  if (i == -1) {
    // No player could even be asked: that is a start that failed, not a
    // file that nobody plays.
    if (unanswered) audio_error = 1;
    return;
  }

  written = 0;
  going = 1;
  eof = 0;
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

  if (pthread_create(&decode_thread, nullptr, play_loop, nullptr) != 0)
    return fail_start(true);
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
// pump waits for room and the player blocks in its writes.
void pause(short paused) noexcept { output()->pause(paused); }

// Any host thread, also while play or stop runs on another.
int get_time() noexcept {
  if (audio_error) return -2;
  if (!going) return -1;
  if (eof && !output()->buffer_playing()) return -1;
  return output()->output_time();
}
