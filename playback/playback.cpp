// Playback of one file at a time: the host's main thread starts and stops
// it, the pump thread moves the player's PCM into the host's output.  The
// host may ask for the time from any of its threads meanwhile.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "playback/info_channel.h"
#include "players/contract.h"
#include "players/owner.h"
#include "plugin/vell.h"

namespace {

constexpr int block_size = 2048;  // 512 stereo frames of 16-bit samples
constexpr int bytes_per_second = 44100 * 4;
// How much of the info channel one look at it reads at most, and how many
// blocks pass between looks while the PCM flows without a pause.
constexpr size_t info_read_limit = 16384;
constexpr int blocks_per_info_look = 64;

// Shared by the host's thread and the pump, without locks.
std::atomic<int> going;  // written by the host's thread, polled by the pump
std::atomic<int> eof;    // written by the pump (reset by play)
std::atomic<int> audio_error;  // the last start failed; read by any thread
// A seek the pump has yet to carry out: the new time in milliseconds, or
// -1.  Written by the host's thread (seek) and cleared by the pump once the
// output has been moved there.
std::atomic<int> seek_to{-1};
std::atomic<int> seekable;  // the player said it can start at an offset

// Set up by play before the pump starts; the pump's until stop has joined it.
int written;
unsigned char data[block_size];
UniqueFd datapipe;       // non-blocking read end of the player's output
UniqueFd wakeup;         // readable when stop or seek wants the pump's ear
UniqueFd infopipe;       // non-blocking read end of the player's info channel
ChildProcess playerPID;  // the player, leader of its own process group
pthread_t decode_thread;
int owner;  // the player's index, for a restart at an offset
std::string song_path;
std::string path_title;  // the title the song has until its player names it

// The pump's own, for the run of the player now going.
InfoChannel info;
int run_start_ms;  // where this run was asked to start
bool run_fresh;    // none of its PCM has come yet
int skip;          // bytes of its PCM still to drop before the asked place
int blocks_since_info;

OutputPlugin *output() noexcept { return vell_input_ip.output; }

void flush_output(int ms) noexcept {
  if (output()->flush) output()->flush(ms);
}

// Pump thread.  Shows the host what the player has said of its song.
void announce() noexcept {
  const char *title = info.title();
  char *shown = const_cast<char *>(title ? title : path_title.c_str());
  vell_input_ip.set_info(shown, info.length_ms(), 333000, 44100, 2);
}

// Pump thread.  Takes in what the player has said so far, if anything.  A
// channel that has ended is closed: nothing more will come on it.
void listen() noexcept {
  if (!infopipe.valid()) return;
  if (!read_info(infopipe.get(), info, info_read_limit)) infopipe.reset();
  if (info.seekable()) seekable = 1;
  if (info.take_changed()) announce();
}

int bytes_of(int ms) noexcept {
  return static_cast<int>(static_cast<long long>(ms) * 44100 / 1000) * 4;
}

// Pump thread.  The first PCM of a run asked to start at an offset.  The
// player says where it really started before that PCM; one that says
// nothing started at the beginning.  Too early a start is made good by
// dropping PCM up to the asked place; too late a one moves the output's
// clock on to where the sound really is.
void place_run() noexcept {
  listen();
  if (run_start_ms <= 0) return;
  int at = info.start_ms() >= 0 ? info.start_ms() : 0;
  if (at < run_start_ms)
    skip = bytes_of(run_start_ms - at);
  else if (at > run_start_ms)
    flush_output(at);
}

// Pump thread.  Adds n bytes just read at the end of the block, less what
// is still to be dropped.
void take(int n) noexcept {
  if (run_fresh) {
    run_fresh = false;
    place_run();
  }
  int k = skip < n ? skip : n;
  if (k > 0) {
    memmove(data + written, data + written + k, n - k);
    skip -= k;
    n -= k;
  }
  written += n;
}

enum class PipeWait { ready, woken, failed };

// Pump thread.  Waits until the pipe has something to say (data, end of
// file, an error) or stop or seek wakes the pump.  What the info channel
// says meanwhile is taken in on the way.
PipeWait wait_for_pipe() noexcept {
  pollfd fds[3] = {{datapipe.get(), POLLIN, 0},
                   {wakeup.get(), POLLIN, 0},
                   {infopipe.get(), POLLIN, 0}};
  int r;
  do r = poll(fds, 3, -1);
  while (r < 0 && errno == EINTR);
  if (r < 0) return PipeWait::failed;
  if (fds[1].revents) {
    uint64_t n;
    while (read(wakeup.get(), &n, sizeof n) < 0 && errno == EINTR) {
    }
    return PipeWait::woken;
  }
  if (fds[2].revents) listen();
  return PipeWait::ready;
}

enum class Fill { full, ended, woken };

// Pump thread.  Reads until the block is full or the stream ends; a read
// (or a wait for the pipe) that fails in any way ends the stream.  The
// descriptor is closed only by the pump itself or once it has been joined,
// so it always is the player's pipe.
Fill fill_block() noexcept {
  while (written < block_size) {
    ssize_t n = read(datapipe.get(), data + written, block_size - written);
    if (n > 0) {
      take(static_cast<int>(n));
      continue;
    }
    if (n == 0 || errno != EAGAIN) return Fill::ended;
    PipeWait w = wait_for_pipe();
    if (w == PipeWait::failed) return Fill::ended;
    if (w == PipeWait::woken) return Fill::woken;
  }
  return Fill::full;
}

bool set_nonblocking(int fd) noexcept {
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// Host thread (play) or pump.  Starts a run of the song's player at ms.
bool launch_run(int ms) noexcept {
  info.new_run();
  run_start_ms = ms;
  run_fresh = true;
  skip = 0;
  blocks_since_info = 0;
  PlayerLaunch launch;
  if (!launch_player(owner, song_path.c_str(), ms, launch)) return false;
  playerPID = std::move(launch.child);
  datapipe = std::move(launch.pipe);
  infopipe = std::move(launch.info);
  return set_nonblocking(datapipe.get()) && set_nonblocking(infopipe.get());
}

// Pump thread.  Carries out a seek: ends the running player as stop does,
// moves the output to the new time and starts the player again there.  A
// player that can't be started again ends the song.  A newer seek that came
// meanwhile stays pending.
void restart(int ms) noexcept {
  datapipe.reset();
  infopipe.reset();
  if (!playerPID.wait_for(10)) playerPID.kill_group();
  flush_output(ms);
  written = 0;
  eof = 0;
  if (!launch_run(ms)) {
    datapipe.reset();
    infopipe.reset();
    playerPID.kill_group();
    eof = 1;
  }
  seek_to.compare_exchange_strong(ms, -1);
}

// Pump thread.  The last block after the end of the stream goes out like
// any other, even when it is empty.  The end is announced only once that
// block has been written, so that a host which stops as soon as get_time
// reports the end never loses it.
void *play_loop(void *) {
  OutputPlugin *out = output();
  while (going) {
    int to = seek_to;
    if (to >= 0) {
      restart(to);
      continue;
    }
    if (eof) {
      xmms_usleep(10000);  // played out: idle until stop or a seek
      continue;
    }
    Fill f = fill_block();
    if (f == Fill::woken) continue;
    bool ended = f == Fill::ended;
    if (++blocks_since_info >= blocks_per_info_look) {
      blocks_since_info = 0;
      listen();
    }
    vell_input_ip.add_vis_pcm(out->written_time(), FMT_S16_LE, 2, written,
                              data);
    if (!going) break;
    while (out->buffer_free() < written) {
      xmms_usleep(10000);
      if (!going || seek_to >= 0) break;
    }
    if (!going) break;
    if (seek_to >= 0) continue;  // the block is from before the new time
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
// the pipe be closed.
void end_pump() noexcept {
  going = 0;
  wake_pump();
  pthread_join(decode_thread, nullptr);
  seek_to = -1;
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
  seek_to = -1;
  seekable = 0;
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

  if (pthread_create(&decode_thread, nullptr, play_loop, nullptr) != 0)
    return fail_start(true);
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
// pump waits for room and the player blocks in its writes.
void pause(short paused) noexcept { output()->pause(paused); }

// Host thread.  Only for a song whose player said it can start at an
// offset; the pump carries the seek out, so the host never waits for the
// player.  Seeks that come faster than the pump takes them end at the last.
void seek(int seconds) noexcept {
  if (!going || !seekable) return;
  int s = seconds < 0 ? 0 : seconds;
  seek_to = s < INT_MAX / 1000 ? s * 1000 : INT_MAX / 1000 * 1000;
  wake_pump();
}

// Any host thread, also while play or stop runs on another.  A seek not yet
// carried out already counts.
int get_time() noexcept {
  if (audio_error) return -2;
  if (!going) return -1;
  int to = seek_to;
  if (to >= 0) return to;
  if (eof && !output()->buffer_playing()) return -1;
  return output()->output_time();
}
