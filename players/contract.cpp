#include "players/contract.h"

#include <errno.h>
#include <sys/wait.h>

#include <new>

#include "players/launch_env.h"
#include "players/table.h"

int claim_query(const char *program, const char *path, int *error) noexcept {
  const char *const argv[] = {program, "isOurFile", path, nullptr};
  try {
    ClaimEnvironment env(program);
    SpawnOptions opts;
    opts.env = env.get();
    SpawnResult r = spawn(program, argv, opts);
    *error = r.error;
    if (r.error != 0) return -1;
    return r.child.wait();
  } catch (...) {
    *error = ENOMEM;  // no room for the environment: nothing was asked
    return -1;
  }
}

Claim query_player(int index, const char *path) noexcept {
  int error;
  int st = claim_query(players[index].program, path, &error);
  if (spawn_shortage(error)) return Claim::unasked;
  if (error != 0) return Claim::refused;  // the program can't be executed
  // No status: its keeper was killed, or the host took it (a plain child,
  // see spawn).  The player answered, but nobody heard it.
  if (st == -1) return Claim::unasked;
  bool yes = WIFEXITED(st) && WEXITSTATUS(st) == 0;
  return yes ? Claim::claimed : Claim::refused;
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
