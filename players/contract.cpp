#include "players/contract.h"

#include <sys/wait.h>

#include "players/table.h"

Claim query_player(int index, const char *path) noexcept {
  const char *program = players[index].program;
  const char *const argv[] = {program, "isOurFile", path, nullptr};
  SpawnResult r = spawn(program, argv, SpawnOptions{});
  if (r.shortage()) return Claim::unasked;
  if (r.error != 0) return Claim::refused;  // the program can't be executed
  int st = r.child.wait();
  bool yes = st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  return yes ? Claim::claimed : Claim::refused;
}

bool launch_player(int index, const char *path, PlayerLaunch &out) noexcept {
  Pipe p;
  if (!make_pipe(p)) return false;
  const char *const argv[] = {"foo", "play", path, nullptr};
  SpawnOptions opts;
  opts.close_stdin = true;
  opts.stdout_fd = p.write.get();
  opts.new_group = true;
  SpawnResult r = spawn(players[index].program, argv, opts);
  if (r.error != 0 && !r.exec_failed()) return false;
  // From here the player holds the only write end: end of file on the read
  // end means the player has closed its output or is gone.  A program that
  // failed to execute holds none, and the stream is empty.
  p.write.reset();
  out.child = std::move(r.child);
  out.pipe = std::move(p.read);
  return true;
}
