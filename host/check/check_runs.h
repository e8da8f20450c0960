// The three runs of a player that check-player makes, each exactly as the
// plugin makes it, and what each one measured.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "host/check/descendants.h"
#include "playback/info_channel.h"

namespace vellcli {

// A player, or a process it started, found stopped (state T) where it
// should have run on: a SIGTTOU or SIGTTIN from the terminal, say.
struct Stopped {
  std::vector<ProcessInfo> procs;
  int signal = 0;  // what stopped the player itself; 0: not known
  bool any() const { return !procs.empty(); }
};

// Every run ends early, its processes killed, once interrupted() holds
// (Ctrl-C, SIGTERM, SIGHUP): nothing the player started outlives the
// check.

// The claim query: (PROGRAM, "isOurFile", FILE), standard input inherited.
// Its standard output, inherited by the plugin, is captured here, so that
// text the player prints (which would reach the host's output) shows up.
struct ClaimRun {
  int spawn_error = 0;  // errno when the program couldn't be started
  bool timed_out = false;
  int status = -1;  // wait status
  double seconds = 0;
  long stdout_bytes = 0;
  bool songinfo = false;           // said `songinfo` on its info channel
  Stopped stopped;                 // why it didn't answer, if it was stopped
  std::vector<ProcessInfo> ended;  // left running once it had answered
};
ClaimRun run_claim(const char *program, const char *file, double timeout);

// How long a player's output may stay open once the player has exited.
constexpr double held_open_grace = 1.0;

// The play launch, read to the end of the stream (or until limit seconds
// have passed), then the player is waited for.  A player that has exited
// while others still hold its output open never ends its song in the
// plugin: the reading stops there.
struct PlayRun {
  int spawn_error = 0;
  long bytes = 0;
  double first_byte = -1;  // seconds; -1: no byte came
  double end = 0;          // seconds to the end of the stream
  bool cut_short = false;  // still streaming at the limit; killed
  bool lingered = false;   // closed its output but kept running; killed
  bool held_open = false;  // exited, but its output stayed open
  std::vector<ProcessInfo> holders;  // who held it, when held_open
  Stopped stopped;                   // the stream stalled: it was stopped
  std::string head;                  // the stream's first bytes (up to 12)
  bool all_zero = true;              // every byte of the stream was 0
  int status = -1;                   // wait status
  bool leftovers = false;            // its group outlived it; killed
  std::vector<ProcessInfo> ended;    // left running outside its group
  std::string pcm;                   // the stream, as far as it was kept
  long pcm_from = 0;                 // the stream's byte where pcm begins
  bool enough = false;               // stopped at the bytes asked for
  InfoChannel said;                  // what it said on the info channel
  bool said_before_pcm = false;      // said something before its first byte
};
// start_ms > 0: the launch of a seek, with VELL_START_MS.  The PCM kept
// is at most a minute of the stream, from its byte keep_from on; with
// read_to > 0 the reading ends there, as a stop would end it.
PlayRun run_play(const char *program, const char *file, double limit,
                 int start_ms = 0, long keep_from = 0, long read_to = 0);

// The most of a stream that a run keeps for comparing: a minute.
constexpr size_t kept_pcm = 60 * 176400;

// A second play launch: read a little, close the pipe as the plugin's stop
// does, and see how soon the player exits.
struct CloseRun {
  int spawn_error = 0;
  long bytes = 0;            // read before closing
  bool ended_first = false;  // the stream ended before we closed
  double exit_after = 0;     // seconds from the close to its exit
  bool hung = false;         // didn't exit within the limit; killed
  Stopped stopped;           // it hung because it was stopped
  int status = -1;
  bool leftovers = false;
  std::vector<ProcessInfo> ended;
};
CloseRun run_close(const char *program, const char *file, long read_bytes,
                   double read_time, double exit_limit);

// "exit status 0", "killed by signal 13 (Broken pipe)".
std::string describe_status(int status);

}  // namespace vellcli
