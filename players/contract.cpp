#include "players/contract.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "playback/info_channel.h"
#include "players/launch_env.h"
#include "players/table.h"

namespace {

// How long a claim's channel is looked at between looks at the claim
// itself: a process the claim left behind may hold the channel open.
constexpr int claim_look_ms = 10;

// Waits at most ms for the channel to have something to say.
void wait_readable(int fd, int ms) noexcept {
  pollfd p{fd, POLLIN, 0};
  poll(&p, 1, ms);
}

// Reads the claim's channel while the claim runs, so that a player that
// says much there never blocks on it, until the claim has ended; then
// what is left.  Returns its wait status.
int hear_claim(ChildProcess &child, UniqueFd &channel,
               InfoChannel &said) noexcept {
  while (channel.valid()) {
    if (child.try_wait()) break;
    wait_readable(channel.get(), claim_look_ms);
    if (!read_info(channel.get(), said, 1 << 16)) channel.reset();
  }
  int status = child.wait();
  if (channel.valid()) read_info(channel.get(), said, 1 << 16);
  return status;
}

}  // namespace

int claim_query(const char *program, const char *path, int *error,
                bool *songinfo) noexcept {
  if (songinfo) *songinfo = false;
  const char *const argv[] = {program, "isOurFile", path, nullptr};
  Pipe channel;
  if (!make_pipe(channel) || !set_nonblocking(channel.read.get())) {
    *error = errno;  // out of descriptors: nothing was asked
    return -1;
  }
  try {
    auto said = std::make_unique<InfoChannel>();
    ClaimEnvironment env(program, channel.write.get());
    SpawnOptions opts;
    opts.env = env.get();
    opts.keep_fd = channel.write.get();
    SpawnResult r = spawn(program, argv, opts);
    channel.write.reset();
    *error = r.error;
    if (r.error != 0) return -1;
    int status = hear_claim(r.child, channel.read, *said);
    if (songinfo) *songinfo = said->songinfo();
    return status;
  } catch (...) {
    *error = ENOMEM;  // no room for the environment: nothing was asked
    return -1;
  }
}

Claim query_player(int index, const char *path) noexcept {
  int error;
  bool songinfo;
  int st = claim_query(players[index].program, path, &error, &songinfo);
  if (spawn_shortage(error)) return Claim::unasked;
  if (error != 0) return Claim::refused;  // the program can't be executed
  if (songinfo) players[index].songinfo.store(true, std::memory_order_release);
  // No status: its keeper was killed, or the host took it (a plain child,
  // see spawn).  The player answered, but nobody heard it.
  if (st == -1) return Claim::unasked;
  bool yes = WIFEXITED(st) && WEXITSTATUS(st) == 0;
  return yes ? Claim::claimed : Claim::refused;
}

SongInfoEnd song_info_query(const char *program, const char *path,
                            InfoChannel &said, int *status) noexcept {
  *status = -1;
  const char *const argv[] = {program, "songInfo", path, nullptr};
  Pipe channel;
  UniqueFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null.valid() || !make_pipe(channel) ||
      !set_nonblocking(channel.read.get()))
    return SongInfoEnd::not_run;
  SpawnResult r;
  try {
    ClaimEnvironment env(program, channel.write.get());
    SpawnOptions opts;
    opts.close_stdin = true;
    opts.stdout_fd = null.get();
    opts.new_session = true;
    opts.keep_fd = channel.write.get();
    opts.env = env.get();
    r = spawn(program, argv, opts);
  } catch (...) {
    return SongInfoEnd::not_run;  // no room for the environment
  }
  channel.write.reset();
  null.reset();
  if (r.error != 0) return SongInfoEnd::not_run;

  const long long deadline = now_ms() + song_info_time_ms;
  long heard = 0;
  char chunk[4096];
  for (;;) {
    long long left = deadline - now_ms();
    if (left <= 0) {
      r.child.kill_group();
      return SongInfoEnd::late;
    }
    wait_readable(channel.read.get(), static_cast<int>(left));
    ssize_t n = read(channel.read.get(), chunk, sizeof chunk);
    if (n == 0) break;  // every writer has closed it
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      break;
    }
    heard += n;
    if (heard > song_info_bytes) {
      r.child.kill_group();
      return SongInfoEnd::flooded;
    }
    said.feed(chunk, static_cast<size_t>(n));
  }
  long long left = deadline - now_ms();
  if (!r.child.wait_for(left > 0 ? static_cast<int>(left) : 0)) {
    r.child.kill_group();
    return SongInfoEnd::late;
  }
  *status = r.child.wait();
  return SongInfoEnd::answered;
}

bool launch_player(int index, const char *path, int start_ms,
                   PlayerLaunch &out) noexcept {
  return launch_program(players[index].program, path, start_ms, out);
}

bool launch_program(const char *program, const char *path, int start_ms,
                    PlayerLaunch &out) noexcept {
  SpawnResult r = spawn_play(program, path, start_ms, &out.pipe, &out.info);
  if (r.error != 0 && !r.exec_failed()) return false;
  out.child = std::move(r.child);
  return true;
}

SpawnResult spawn_play(const char *program, const char *path, int start_ms,
                       UniqueFd *pcm, UniqueFd *info_out) noexcept {
  SpawnResult r;
  Pipe p, info;
  if (!make_pipe(p) || !make_pipe(info)) {
    r.error = errno;
    return r;
  }
  const char *const argv[] = {"foo", "play", path, nullptr};
  SpawnOptions opts;
  opts.close_stdin = true;
  opts.stdout_fd = p.write.get();
  opts.new_session = true;
  opts.keep_fd = info.write.get();
  try {
    LaunchEnv env(info.write.get(), start_ms);
    opts.env = env.get();
    r = spawn(program, argv, opts);
  } catch (const std::bad_alloc &) {
    r.error = ENOMEM;
    return r;
  }
  if (r.error != 0 && !r.exec_failed()) return r;
  // From here the player holds the only write ends: end of file on a read
  // end means the player (and whatever it handed the descriptor on to) has
  // closed it or is gone.  A program that failed to execute holds none, and
  // the stream is empty.
  p.write.reset();
  info.write.reset();
  *pcm = std::move(p.read);
  *info_out = std::move(info.read);
  return r;
}
