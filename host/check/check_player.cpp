// host/check: check-player, and what vell-host players shares with it.
//
// vell-host check-player: the player contract, run directly against one
// player program, with a report and a verdict.
#include "host/check/check_player.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "host/check/check_info.h"
#include "host/check/check_runs.h"
#include "host/check/check_song_info.h"
#include "host/check/descendants.h"
#include "host/check/script_check.h"
#include "host/common/exit.h"
#include "host/common/interrupt.h"
#include "host/common/report.h"

namespace vellcli {
namespace {

constexpr double claim_timeout = 10;  // seconds the plugin would block
constexpr double play_limit = 60;     // seconds of reading the whole stream
// run_close stops reading at whichever comes first: these 64 KiB, about 0.37 s of sound (65,536 /
// 176,400), or close_after_time counted from the launch.
constexpr long close_after_bytes = 64 * 1024;
constexpr double close_after_time = 0.5;
constexpr double exit_limit = 5;  // seconds to exit once the pipe is closed
// 44,100 frames of two channels of two bytes make 176,400 bytes a second; as a double it keeps the
// fractions when judge_play turns bytes into seconds.
constexpr double bytes_per_second = 44100 * 2 * 2;

// The failures of all runs, in the order they were first found. An empty list is what conclude()
// takes for a pass, so warnings and notes must stay out of it.
struct Verdict {
  std::vector<std::string> failures;
  // The same words are kept once: judge_play and judge_close can both find processes left in the
  // group, and the verdict then names that fault a single time.
  void fail(const std::string &why) {
    for (const std::string &f : failures)
      if (f == why) return;
    failures.push_back(why);
  }
};

FILE *out() { return report(); }

void note(const char *what, const std::string &text) {
  fprintf(out(), "%s: %s\n", what, text.c_str());
}

// What check-player had to end after a run: processes the player started
// that were still running outside its group.
void judge_ended(const char *what, const std::vector<ProcessInfo> &ended,
                 Verdict &v, const char *why) {
  if (ended.empty()) return;
  note(what,
       "processes it started were still running; killed " + describe(ended));
  v.fail(why);
}

// A stopped player: what stopped it, and the verdict's words for it.
void judge_stopped(const char *what, const Stopped &s, Verdict &v) {
  // sigabbrev_np gives the name without its prefix, "TTOU" for SIGTTOU, so SIG is put before it. A
  // signal of 0 means the cause isn't known: by stays empty and the verdict reads "is stopped and
  // never goes on".
  std::string by = s.signal ? std::string(" by SIG") + sigabbrev_np(s.signal)
                            : std::string();
  note(what, "stopped (state T)" + by + ": " + describe(s.procs) + "; killed");
  bool terminal = s.signal == SIGTTOU || s.signal == SIGTTIN;
  std::string why = terminal
                        ? "is stopped by the terminal (SIG" +
                              std::string(sigabbrev_np(s.signal)) +
                              "): it touches the terminal, which it may not"
                        : "is stopped" + by + " and never goes on";
  v.fail(why);
}

// Only a normal exit with status 0 claims the file. A status of -1 is the initial value, not a
// wait status, so it is ruled out before the wait macros look at it.
bool claimed(const ClaimRun &run) {
  return !run.timed_out && run.status != -1 && WIFEXITED(run.status) &&
         WEXITSTATUS(run.status) == 0;
}

// Works through the outcomes in order: not started, stopped, timed out, answered. A stopped query
// has timed_out set as well, so the stopped case must be tested first or its cause would be lost.
void judge_claim(const char *program, const ClaimRun &run, Verdict &v) {
  char line[160];
  if (run.spawn_error) {
    // A fault found in the script itself explains more than the errno text, so it is preferred;
    // strerror is used when script_fault returns an empty string.
    std::string fault = script_fault(program);
    note("claim", "can't be executed: " +
                      (fault.empty() ? strerror(run.spawn_error) : fault));
    v.fail(fault.empty() ? "can't be executed" : "can't be executed: " + fault);
    return;
  }
  if (run.timed_out && run.stopped.any()) {
    judge_stopped("claim", run.stopped, v);
    judge_ended("claim", run.ended, v, "the claim query doesn't answer");
    return;
  }
  if (run.timed_out) {
    snprintf(line, sizeof line, "no answer within %.0f s; killed",
             claim_timeout);
    note("claim", line);
    // Passes the same words as the fail below, so that leftover processes are noted in the report
    // without adding a second failure to the verdict.
    judge_ended("claim", run.ended, v, "the claim query doesn't answer");
    v.fail("the claim query doesn't answer");
    return;
  }
  // Not claiming is an answer, not a failure: an exit status of 1 is noted here and leaves the
  // verdict alone. A query killed by a signal reads as "not claimed" too.
  snprintf(line, sizeof line, "%s (%s) in %.3f s",
           claimed(run) ? "claimed" : "not claimed",
           describe_status(run.status).c_str(), run.seconds);
  note("claim", line);
  if (run.stdout_bytes > 0) {
    snprintf(line, sizeof line,
             "warning: printed %ld bytes on standard output, which is the "
             "host's",
             run.stdout_bytes);
    note("claim", line);
  }
  judge_ended("claim", run.ended, v,
              "leaves processes behind after its claim query");
}

// Only a failed launch returns early; after that the checks are independent, so one run can add
// several failures, such as a WAV header together with an incomplete last frame.
void judge_play(const PlayRun &run, Verdict &v) {
  char line[200];
  if (run.spawn_error) {
    note("play",
         std::string("can't be executed: ") + strerror(run.spawn_error));
    v.fail("can't be executed");
    return;
  }
  snprintf(line, sizeof line,
           "%ld bytes of PCM, %.3f s at 44,100 Hz stereo 16-bit", run.bytes,
           static_cast<double>(run.bytes) / bytes_per_second);
  note("play", line);
  // A frame is two 16-bit samples, 4 bytes: 1,002 bytes would be 250 frames and 2 bytes over.
  snprintf(line, sizeof line, "whole frames: %s",
           run.bytes % 4 == 0 ? "yes" : "no (not a multiple of 4 bytes)");
  note("play", line);
  // With held_open the reading was given up before any end of stream came, so run.end is left out
  // and only the first byte's time is told.
  if (run.first_byte >= 0 && !run.held_open) {
    snprintf(line, sizeof line,
             "first byte after %.3f s, end of stream after %.3f s",
             run.first_byte, run.end);
    note("play", line);
  } else if (run.first_byte >= 0) {
    snprintf(line, sizeof line, "first byte after %.3f s", run.first_byte);
    note("play", line);
  }
  // Why the run ended, one case at most. A held output and a stopped player fail; being cut short
  // at play_limit or lingering after the end of the stream is only noted.
  if (run.held_open) {
    snprintf(line, sizeof line,
             "exited, but its output was still open %.0f s later",
             held_open_grace);
    note("play", line);
    std::string who =
        run.holders.empty() ? "another process" : describe(run.holders);
    note("play", "held open by " + who);
    v.fail("exits while " + who +
           " holds its output open: the song never ends");
  } else if (run.stopped.any()) {
    judge_stopped("play", run.stopped, v);
  } else if (run.cut_short) {
    snprintf(line, sizeof line,
             "still streaming after %.0f s; stopped and killed", play_limit);
    note("play", line);
  } else if (run.lingered) {
    note("play", "warning: closed its output but kept running; killed");
  } else {
    note("play", describe_status(run.status));
  }
  // A stopped player has already failed for being stopped, which explains the missing audio, so no
  // second failure is added.
  if (run.bytes == 0 && !run.stopped.any())
    v.fail("claimed but produced no audio");
  // The plugin takes the stream as raw PCM, and plays a header as noise.
  if (run.head.rfind("RIFF", 0) == 0 || run.head.rfind("RIFX", 0) == 0 ||
      run.head.rfind("RF64", 0) == 0) {
    note("play", "the stream starts with a RIFF (WAV) header");
    // The byte count is needed here because all_zero starts out true and stays so for an empty
    // stream.
    v.fail("its output is a WAV file, not raw PCM: the header plays as noise");
  } else if (run.bytes > 0 && run.all_zero) {
    note("play", "note: every byte of the stream is 0: silence");
  }
  if (run.bytes % 4 != 0) v.fail("output is not a whole number of frames");
  // run_play looks for leftovers only when the player ended by itself; after killing the group it
  // leaves this false.
  if (run.leftovers) {
    note("play", "processes were left in its process group; killed");
    v.fail("leaves processes behind in its process group");
  }
  judge_ended("play", run.ended, v,
              "leaves processes behind outside its process group");
}

void judge_close(const CloseRun &run, Verdict &v) {
  char line[200];
  if (run.spawn_error) return;  // already judged by the first launch
  snprintf(line, sizeof line, "read %ld bytes, then closed the pipe%s",
           run.bytes, run.ended_first ? " (the stream had already ended)" : "");
  note("close", line);
  // A stopped player also counts as hung, so this comes before the plain hung case, which would
  // put the blame on SIGPIPE handling.
  if (run.hung && run.stopped.any()) {
    judge_stopped("close", run.stopped, v);
    return;
  }
  if (run.hung) {
    snprintf(line, sizeof line, "still running %.0f s later; killed its group",
             exit_limit);
    note("close", line);
    v.fail("does not exit when its output is closed (ignores SIGPIPE?)");
    return;
  }
  // The status is reported but not judged: dying of SIGPIPE is as good an answer to the closed
  // pipe as a normal exit.
  snprintf(line, sizeof line, "exited %.3f s later (%s)", run.exit_after,
           describe_status(run.status).c_str());
  note("close", line);
  if (run.leftovers) {
    note("close", "processes were left in its process group; killed");
    v.fail("leaves processes behind in its process group");
  }
  judge_ended("close", run.ended, v,
              "leaves processes behind outside its process group");
}

int conclude(const Verdict &v) {
  if (v.failures.empty()) {
    fprintf(out(), "verdict: OK\n");
    return exit_ok;
  }
  std::string all;
  for (const std::string &f : v.failures) all += (all.empty() ? "" : "; ") + f;
  fprintf(out(), "verdict: FAIL: %s\n", all.c_str());
  return exit_failed;
}

}  // namespace

// Ctrl-C, SIGTERM or SIGHUP ended a run: whatever is left of the player
// is ended too, and there is no verdict.
int interrupted_check() {
  // The runs allow leftovers a grace of 0.2 s; here it is 0, so an interrupt isn't held up.
  end_descendants(0);
  fflush(out());
  fprintf(stderr, "vell-host: interrupted\n");
  return exit_interrupted;
}

// Runs the claim, the play launch with the info checks on its result, then the close launch. A
// failed or declined claim ends the check early. After each stage interrupted() is asked before
// anything more is judged, because an interrupted run returns partial results that would read as
// the player's faults.
int check_player_command(const char *program, const char *file) {
  // Whatever the player starts comes back to us once its parent is gone,
  // wherever it went: nothing it started outlives the check.
  become_subreaper();
  catch_interrupts();
  Verdict v;
  note("player", program);
  note("file", file);
  ClaimRun claim = run_claim(program, file, claim_timeout);
  // An interrupted claim has been killed without timed_out being set: judged, it would pass as
  // "not claimed".
  if (interrupted()) return interrupted_check();
  judge_claim(program, claim, v);
  if (!v.failures.empty()) return conclude(v);
  if (!claimed(claim)) {
    // Declining a file is no fault, but it gets its own exit status so that a caller can tell it
    // from a full pass.
    fprintf(out(), "verdict: OK: not claimed; the play launch wasn't tried\n");
    return exit_not_claimed;
  }
  // The play run may take up to play_limit seconds, so what is known so far is written out first.
  fflush(out());
  PlayRun play = run_play(program, file, play_limit);
  if (interrupted()) return interrupted_check();
  judge_play(play, v);
  // Without a launch there is neither PCM nor an info channel for these checks to compare against.
  if (!play.spawn_error) {
    for (const std::string &f : check_info(program, file, play, play_limit))
      v.fail(f);
    for (const std::string &f : check_said_text(play.said, "info")) v.fail(f);
    for (const std::string &f : check_song_info(program, file, claim, play))
      v.fail(f);
  }
  if (interrupted()) return interrupted_check();
  CloseRun close =
      run_close(program, file, close_after_bytes, close_after_time, exit_limit);
  if (interrupted()) return interrupted_check();
  judge_close(close, v);
  int status = conclude(v);
  fflush(out());
  return status;
}

}  // namespace vellcli
