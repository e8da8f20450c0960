// The processes a player starts, wherever they go.  check-player becomes a
// child subreaper: whatever a player leaves behind, in its process group or
// in a session of its own, is reparented to us when its parent ends, so we
// can find it, end it and say what it was.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vellcli {

struct ProcessInfo {
  pid_t pid = 0;
  std::string name;  // the command name the kernel keeps
};

// "1234 (sleep), 1240 (cat)".
std::string describe(const std::vector<ProcessInfo> &procs);

// Makes this process the reaper of its orphaned descendants.  Changes
// nothing for the children themselves: their descriptors, process group and
// session stay as they would be under the plugin.
void become_subreaper();

// The living processes descended from this one.
std::vector<ProcessInfo> descendants();

// Waits up to grace seconds for every descendant to end by itself, then
// kills (SIGKILL) and reaps what is left.  Returns what it had to kill.
// Reaps any child of ours: call it only when no child is still waited for.
std::vector<ProcessInfo> end_descendants(double grace);

// The descendants that are stopped (state T): by a signal such as the
// terminal's SIGTTOU, which stops a process in a background group that
// sets the terminal's mode or reads from it.
std::vector<ProcessInfo> stopped_descendants();

// The signal that stopped a process, if it is stopped: 0 when it is not,
// or the kernel doesn't say.
int stop_signal(pid_t pid);

// The other processes that hold the pipe behind fd open.
std::vector<ProcessInfo> pipe_holders(int fd);

}  // namespace vellcli
