// The two ways the plugin runs a player program.  Host thread.
#pragma once

#include "players/process.h"

// Claim query: runs the player with (its path, "isOurFile", path) and
// waits.  Claimed only on a normal exit with status 0.
bool query_player(int index, const char *path) noexcept;

// The claim query of any program, as query_player makes it: the wait
// status, or -1 when the program couldn't be started (*error says why).
int claim_query(const char *program, const char *path, int *error) noexcept;

// A running play launch: the player, and the read end of its output.
struct PlayerLaunch {
  ChildProcess child;  // not running when the program couldn't be executed
  UniqueFd pipe;
};

// Play launch: runs the player with ("foo", "play", path), standard input
// closed and standard output into a pipe, leading a new process group.  A
// program that can't be executed gives an empty stream, as if it had exited
// at once.  False only when no pipe or no process could be had.
bool launch_player(int index, const char *path, PlayerLaunch &out) noexcept;
