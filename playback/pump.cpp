// The pump thread: moves the player's PCM into the host's output and its
// visualisation, takes in what the player says on the info channel, writes
// silence behind the song's end for an output that needs it, and carries
// out seeks.  The state defined here is written by the pump (and reset by
// play before the pump starts); the host's threads read it.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "playback/info_channel.h"
#include "playback/playback_state.h"
#include "players/contract.h"
#include "plugin/vell.h"

namespace {

constexpr int block_size = 2048;  // 512 stereo frames of 16-bit samples
// How much of the info channel one look at it reads at most, and how many
// blocks pass between looks while the PCM flows without a pause.
constexpr size_t info_read_limit = 16384;
constexpr int blocks_per_info_look = 64;

// Once a real-time output says it no longer plays, it may still hold the
// last of the song where it never plays it (the host's ALSA output keeps
// its last period in its own thread, and drops it at the close): only more
// data behind it moves it on.  So the pump writes silence behind the song
// until the output's clock shows the song's end played, keeping up to
// tail_ahead_ms of it ahead of the clock.  An output that has not yet said
// in any song that it plays gets the silence once its clock has stayed
// behind for tail_unsure_ms.  A clock that stands still for tail_still_ms
// (not paused) while the output says it no longer plays, or while it has
// the silence, can't keep the song going.  The pump looks every
// tail_look_ms near the end; while the output plays, it sleeps until
// tail_near_ms before the end its clock shows, for tail_nap_ms at most.
constexpr int tail_ahead_ms = 1000;
constexpr int tail_unsure_ms = 100;
constexpr int tail_still_ms = 1000;
constexpr int tail_look_ms = 10;
constexpr int tail_near_ms = 150;
constexpr int tail_nap_ms = 2000;

// A block waits for the rest of itself only while the song read so far is
// more than near_end_ms short of the length its player told: a host may
// move on by itself once the time is within 120 ms of that length, and a
// player may be slow to exit after its last sample.  Nearer the end, what
// the pipe holds goes out at once.
constexpr int near_end_ms = 200;

}  // namespace

// Shared with the host's threads, without locks.
std::atomic<int> eof;  // the pump has written all and said so (reset by play)
std::atomic<int> end_ms;  // the output's written time at the end,
                          // written by the pump before eof
// Silence behind the song's end goes out (set by the pump), and the pump
// has seen the output's clock show the end played (or give up).
std::atomic<int> tail_silence;
std::atomic<int> tail_over;
std::atomic<int> seekable;  // the player said it can start at an offset
// Whether the player can seek is known: it said so, or its first PCM came
// without a word of it.
std::atomic<int> seek_known;
// After a seek: 0 until the new place's first block is in the output,
// when the seek was carried out (ms), and the length last told (or -1).
std::atomic<int> placed{1};
std::atomic<int64_t> placed_at_ms;
std::atomic<int> told_length_ms{-1};

// The pump's own, set up by play before the pump starts: how many bytes of
// the block below are filled, and what the player has said.
int written;
InfoChannel info;

namespace {

unsigned char data[block_size];

// The output has said it plays, in this song or an earlier one.
std::atomic<int> output_plays;

// The pump's own, for the run of the player now going.
int run_start_ms;   // where this run was asked to start
bool run_fresh;     // none of its PCM has come yet
int64_t skip;       // bytes of its PCM still to drop before the asked place
int64_t run_bytes;  // bytes of its PCM kept, from run_place_ms on
int run_place_ms;   // where its kept PCM begins in the song
int blocks_since_info;

// Pump thread.  Shows the host what the player has said of its song, with
// the title made as the host's own plugins make theirs.
void announce() noexcept {
  char *title = song_title(song_path.c_str(), info);
  char *shown_title = title ? title : const_cast<char *>(path_title.c_str());
  told_length_ms = info.length_ms();
  vell_input_ip.set_info(shown_title, info.length_ms(), 333000, 44100, 2);
  free(title);
}

// Pump thread.  Whether the player can seek is known from now on.
void know_seeking() noexcept {
  if (seek_known) return;
  seek_known = 1;
  settle_held_seek();
}

// Pump thread.  Takes in what the player has said so far, if anything.  A
// channel that has ended is closed: nothing more will come on it.
void listen() noexcept {
  if (!infopipe.valid()) return;
  if (!read_info(infopipe.get(), info, info_read_limit)) infopipe.reset();
  if (info.seekable()) {
    seekable = 1;
    know_seeking();
  }
  if (info.take_changed()) announce();
}

void flush_output(int ms) noexcept {
  if (output()->flush) output()->flush(ms);
}

int64_t bytes_of(int ms) noexcept {
  return static_cast<int64_t>(ms) * 44100 / 1000 * 4;
}

// Pump thread.  The first PCM of a run asked to start at an offset.  The
// player says where it really started before that PCM; one that says
// nothing started at the beginning.  Too early a start is made good by
// dropping PCM up to the asked place; too late a one moves the output's
// clock on to where the sound really is.
void place_run() noexcept {
  listen();
  know_seeking();
  run_place_ms = run_start_ms;
  if (run_start_ms <= 0) return;
  int at = info.start_ms() >= 0 ? info.start_ms() : 0;
  if (at < run_start_ms) {
    skip = bytes_of(run_start_ms - at);
  } else if (at > run_start_ms) {
    flush_output(at);
    run_place_ms = at;
  }
}

// Pump thread.  Adds n bytes just read at the end of the block, less what
// is still to be dropped.
void take(int n) noexcept {
  if (run_fresh) {
    run_fresh = false;
    place_run();
  }
  int k = skip < n ? static_cast<int>(skip) : n;
  if (k > 0) {
    memmove(data + written, data + written + k, n - k);
    skip -= k;
    n -= k;
  }
  written += n;
  run_bytes += n;
}

// Pump thread.  Whether the song's PCM read so far is near the length its
// player told (see near_end_ms above), or past it.
bool near_told_end() noexcept {
  int length = info.length_ms();
  return length > 0 && bytes_of(run_place_ms) + run_bytes >=
                           bytes_of(std::max(length - near_end_ms, 0));
}

// Pump thread.  Empties the wake-up channel once stop or seek has used it.
void drain_wakeup() noexcept {
  uint64_t n;
  while (read(wakeup.get(), &n, sizeof n) < 0 && errno == EINTR) {
  }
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
    drain_wakeup();
    return PipeWait::woken;
  }
  if (fds[2].revents) listen();
  return PipeWait::ready;
}

enum class Fill { full, ended, woken, partial };

// Pump thread.  Reads until the block is full or the stream ends; a read
// (or a wait for the pipe) that fails in any way ends the stream.  Near
// the told end a block goes out with what there is (see near_end_ms
// above).  The descriptor is closed only by the pump itself or once it has
// been joined, so it always is the player's pipe.
Fill fill_block() noexcept {
  while (written < block_size) {
    ssize_t n = read(datapipe.get(), data + written, block_size - written);
    if (n > 0) {
      take(static_cast<int>(n));
      if (seek_to >= 0) return Fill::woken;
      continue;
    }
    if (n == 0 || errno != EAGAIN) return Fill::ended;
    if (written > 0 && near_told_end()) return Fill::partial;
    PipeWait w = wait_for_pipe();
    if (w == PipeWait::failed) return Fill::ended;
    if (w == PipeWait::woken) return Fill::woken;
  }
  return Fill::full;
}

// Pump thread.  Waits for room in the output, polling every 10 ms, and
// hears the player meanwhile (a full or paused output may keep the pump
// here for long).  False when stop or a seek came first.
bool wait_for_room(OutputPlugin *out) noexcept {
  while (out->buffer_free() < written) {
    xmms_usleep(10000);
    if (!going || seek_to >= 0) return false;
    listen();
  }
  return going && seek_to < 0;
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

// Pump thread.  Nothing more to do until stop or a seek: sleep on the
// wake-up channel (polling only should that wait fail), or for at most
// ms.
void idle_until_woken(int ms = -1) noexcept {
  pollfd fd = {wakeup.get(), POLLIN, 0};
  int r;
  do r = poll(&fd, 1, ms);
  while (r < 0 && errno == EINTR);
  if (r > 0) return drain_wakeup();
  if (r < 0) xmms_usleep(10000);
}

// Pump thread.  Writes silence behind the song's end while the output has
// room, up to tail_ahead_ms ahead of its clock at t, and no more than that
// at a time, whatever the output's written time says.
void write_silence(OutputPlugin *out, int t) noexcept {
  static const unsigned char zeros[block_size] = {};
  for (int64_t n = bytes_of(tail_ahead_ms) / block_size; n > 0; n--) {
    if (!going || seek_to >= 0 || paused ||
        out->written_time() - t >= tail_ahead_ms ||
        out->buffer_free() < block_size)
      return;
    out->write_audio(const_cast<unsigned char *>(zeros), block_size);
  }
}

// Pump thread, once the whole song is in the output.  Sees it played out
// (see tail_ahead_ms above): tail_over once the output's clock has passed
// the song's end, with silence behind the end where the output needs it.
// An output that keeps what it is given (a disk writer: its clock is its
// written time) is over at once, and gets nothing more.
void play_tail(OutputPlugin *out) noexcept {
  int64_t behind_since = 0, still_since = now_ms();
  int last_t = -1;
  while (going && seek_to < 0 && !tail_over) {
    if (paused) {  // the resume wakes the pump
      idle_until_woken();
      still_since = now_ms();
      continue;
    }
    // In this order: an output that no longer plays has its clock where
    // it stays, while the clock of one that plays moves on.
    bool plays = out->buffer_playing();
    int t = out->output_time();
    if (plays) output_plays = 1;
    int64_t now = now_ms();
    if (t != last_t) still_since = now;
    last_t = t;
    int end = end_ms;
    if (tail_silence ? t > end : (!plays && t >= end)) break;
    if ((!plays || tail_silence) && now - still_since >= tail_still_ms) break;
    if (plays && !tail_silence) {
      idle_until_woken(t >= end ? tail_nap_ms
                                : std::clamp(end - t - tail_near_ms,
                                             tail_look_ms, tail_nap_ms));
      continue;
    }
    if (!tail_silence) {
      if (behind_since == 0) behind_since = now;
      if (output_plays || now - behind_since >= tail_unsure_ms)
        tail_silence = 1;
    }
    if (tail_silence) write_silence(out, t);
    idle_until_woken(tail_look_ms);
  }
  if (going && seek_to < 0) tail_over = 1;
  while (going && seek_to < 0) idle_until_woken();
}

}  // namespace

// Host thread (start) or pump.  Starts a run of the song's player at ms.
bool launch_run(int ms) noexcept {
  info.new_run();
  run_start_ms = ms;
  run_fresh = true;
  skip = 0;
  run_bytes = 0;
  run_place_ms = ms;
  blocks_since_info = 0;
  PlayerLaunch launch;
  if (!launch_player(owner, song_path.c_str(), ms, launch)) return false;
  playerPID = std::move(launch.child);
  datapipe = std::move(launch.pipe);
  infopipe = std::move(launch.info);
  return set_nonblocking(datapipe.get()) && set_nonblocking(infopipe.get());
}

namespace {

// Pump thread.  Carries out a seek: ends the running player as stop does,
// moves the output to the new time and starts the player again there; the
// song's time starts a new count.  A player that can't be started again
// ends the song.  A newer seek that came meanwhile stays pending.
void restart(int ms) noexcept {
  datapipe.reset();
  infopipe.reset();
  if (!playerPID.wait_for(10)) playerPID.kill_group();
  flush_output(ms);
  written = 0;
  eof = 0;
  end_ms = 0;
  tail_silence = 0;
  tail_over = 0;
  placed_at_ms = now_ms();
  placed = 0;
  int64_t seeks = (shown >> 32) + 1;
  shown = seeks << 32 | ms;
  if (!launch_run(ms)) {
    datapipe.reset();
    infopipe.reset();
    playerPID.kill_group();
    end_stream(output());
  }
  seek_to.compare_exchange_strong(ms, -1);
}

}  // namespace

// Pump thread.  The last block after the end of the stream goes out like
// any other, even when it is empty.
void *play_loop(void *) {
  OutputPlugin *out = output();
  while (going) {
    int to = seek_to;
    if (to >= 0) {
      restart(to);
      continue;
    }
    if (eof) {
      play_tail(out);
      continue;
    }
    Fill f = fill_block();
    if (f == Fill::woken) continue;
    // What the player said before its stream ended is heard before the
    // end: with data in the pipe all the way, the pump looks at the
    // channel only every so many blocks.
    if (f == Fill::ended || ++blocks_since_info >= blocks_per_info_look) {
      blocks_since_info = 0;
      listen();
    }
    vell_input_ip.add_vis_pcm(out->written_time(), FMT_S16_LE, 2, written,
                              data);
    if (!going) break;
    // A seek drops the block: it is from before the new time.
    if (!wait_for_room(out)) continue;
    out->write_audio(data, written);
    written = 0;
    placed = 1;
    if (f == Fill::ended) end_stream(out);
  }
  written = 0;
  return nullptr;
}
