// The two ways the plugin runs a player program.  Any host thread.
#pragma once

#include "players/process.h"

enum class Claim {
  claimed,  // exited normally with status 0
  refused,  // any other end, or a program that can't be executed
  unasked,  // no process could be had: the player never got the question
};

class InfoChannel;

// Claim query: runs the player with (its path, "isOurFile", path) and
// waits.  Its environment is ours, with VELL_PLAYERS_DIR set to the
// directory the program is in (".": a path without "/"), and VELL_INFO_FD
// naming the write end of an info channel: a player that says `songinfo`
// there answers songInfo queries, which its entry remembers from then on.
// Anything else it says there is read and thrown away.
Claim query_player(int index, const char *path) noexcept;

// The claim query of any program, as query_player makes it: the wait
// status, or -1 when the program couldn't be started (*error says why).
// *songinfo, when given, tells whether it said `songinfo`.
int claim_query(const char *program, const char *path, int *error,
                bool *songinfo = nullptr) noexcept;

// The songInfo query's bounds: a player that has not closed its channel
// and exited within the time, or that writes more than the bytes, is
// killed with its group, and what it said counts for nothing.
constexpr int song_info_time_ms = 1000;
constexpr long song_info_bytes = 64 * 1024;

enum class SongInfoEnd {
  answered,  // closed its channel and exited within the bounds
  late,      // killed at the time bound
  flooded,   // killed at the byte bound
  not_run,   // the program couldn't be started (or no pipe could be had)
};

// songInfo query: runs the program with (its path, "songInfo", path),
// standard input closed, standard output /dev/null, leading a session of
// its own, with the claim query's environment and channel; reads what it
// says into *said, within the bounds above.  *status gets its wait status
// (-1 when it was killed or never ran).  Any host thread, several at once;
// takes no lock.
SongInfoEnd song_info_query(const char *program, const char *path,
                            InfoChannel &said, int *status) noexcept;

// A running play launch: the player, the read end of its output and that
// of its info channel.
struct PlayerLaunch {
  ChildProcess child;  // not running when the program couldn't be executed
  UniqueFd pipe;
  UniqueFd info;
};

// Play launch: runs the player with ("foo", "play", path), standard input
// closed and standard output into a pipe, leading a session of its own (so
// also a new process group, and no controlling terminal).  It also gets the
// write end of the info channel, its number in the environment, and
// start_ms there when that is past the beginning.  A
// program that can't be executed gives an empty stream, as if it had exited
// at once.  False only when no pipe or no process could be had.
bool launch_player(int index, const char *path, int start_ms,
                   PlayerLaunch &out) noexcept;
// The same for any program.
bool launch_program(const char *program, const char *path, int start_ms,
                    PlayerLaunch &out) noexcept;
// Its process, and the spawn's outcome as spawn gives it: *pcm and *info
// get the read ends.
SpawnResult spawn_play(const char *program, const char *path, int start_ms,
                       UniqueFd *pcm, UniqueFd *info) noexcept;
