// Owners for the descriptors and child processes the plugin makes, and the
// one way the plugin starts a child.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <utility>

// A descriptor that closes itself.  Move-only.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
  UniqueFd &operator=(UniqueFd &&o) noexcept {
    reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close-on-exec, so no child ever inherits a pipe it wasn't given.
bool make_pipe(Pipe &p) noexcept;
// Reads and writes on fd return at once (EAGAIN) rather than wait.
bool set_nonblocking(int fd) noexcept;

// The monotonic clock, in milliseconds; any thread.
int64_t now_ms() noexcept;

struct ChildControl;  // shared with the processes that run a child
struct SpawnOptions;
struct SpawnResult;

// A child process that remembers whether it was reaped, so that nothing is
// ever sent to a pid that may have been recycled.  Destroying an unreaped
// child waits for it: no zombie is ever left behind.
//
// Only this handle can reap the child, whatever the host does with SIGCHLD
// (a handler that reaps every child, or SIGCHLD ignored): the program runs
// as the child of a small keeper process that shares the host's memory,
// never executes anything and is invisible to the host's waits; the keeper
// holds the program's exit status until this handle takes it.  Where no
// such keeper can be had (see spawn), the program is the host's plain
// child, and a host that reaps children may take its status.
class ChildProcess {
 public:
  ChildProcess() noexcept = default;
  ChildProcess(ChildProcess &&o) noexcept
      : ctl_(std::exchange(o.ctl_, nullptr)),
        pid_(std::exchange(o.pid_, -1)),
        status_(o.status_),
        plain_(std::exchange(o.plain_, false)) {}
  ChildProcess &operator=(ChildProcess &&o) noexcept;
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;
  ~ChildProcess() { wait(); }

  // Whether there is a child that has not been reaped yet.
  bool running() const noexcept { return ctl_ != nullptr || plain_; }
  // The program's process id (for a child that leads its own group, also
  // the group's id); -1 once it has been reaped.
  pid_t pid() const noexcept { return pid_; }

  // Blocks until the child ends; returns its wait status, or -1 when there
  // was no child to wait for or its status was lost.
  int wait() noexcept;
  // Reaps the child if it has ended.  True when nothing is left to wait
  // for (it ended now, ended before, or can't be waited for).
  bool try_wait() noexcept;
  // Waits at most ms milliseconds for the child to end, then does as
  // try_wait.  Returns as soon as the child has ended.
  bool wait_for(int ms) noexcept;
  // SIGKILL to the child's process group, then reaps the child.  Only for
  // a child that leads its own group.  Nothing is sent when the group can't
  // be shown to be still the child's: its keeper has ended (killed, say:
  // the program then has another parent, and its pid may go to another
  // process) or the plain child was reaped by someone else.
  void kill_group() noexcept;

 private:
  friend SpawnResult spawn(const char *, const char *const[],
                           const SpawnOptions &) noexcept;
  friend SpawnResult spawn_plain(const char *, const char *const[],
                                 const SpawnOptions &) noexcept;
  ChildProcess(ChildControl *ctl, pid_t pid) noexcept : ctl_(ctl), pid_(pid) {}
  // A plain child of the host, started without a keeper.
  explicit ChildProcess(pid_t pid) noexcept : pid_(pid), plain_(true) {}
  bool keeper_ended() const noexcept;
  bool plain_wait(int options) noexcept;

  ChildControl *ctl_ = nullptr;
  pid_t pid_ = -1;
  int status_ = -1;
  bool plain_ = false;
};

// How a child starts.  Each field adds one step to the child's setup
// (child_main in process_spawn.cpp, in posix_spawn's order: dispositions,
// group or session, descriptors, mask, program); another kind of setup is
// one more field here and one more step there.
struct SpawnOptions {
  bool search_path = false;  // find the program on PATH
  bool close_stdin = false;  // start with descriptor 0 closed
  int stdout_fd = -1;        // descriptor to become its standard output
  bool new_group = false;    // lead a new process group
  int keep_fd = -1;          // a descriptor it keeps, under the same number
  // Its environment, a null-terminated array of "NAME=value"; nullptr:
  // ours.
  const char *const *env = nullptr;
  // Lead a session of its own (and so a new process group), without a
  // controlling terminal: the terminal's job control can't stop it.
  bool new_session = false;
};

// Outcome of a spawn: a child, or the errno of the failure.  Children start
// in their group or session, with default signal dispositions, none of the
// host's pending signals and an empty signal mask, whatever the host has
// set; with descriptors 0 to 2, stdout_fd and keep_fd as the options say,
// and no other descriptor of the host's; and without a copy of the host's
// address space: the cost of a start does not grow with the host's size.
//
// In a process where the keeper can't run as it must (under valgrind,
// which runs the keeper's start of a program in a copy of memory, or where
// a sandbox refuses a process that shares memory), children are started
// the plain way, with posix_spawn, once: the same setup but for the
// pending signals, and as plain children of the host.
struct SpawnResult {
  ChildProcess child;
  int error = 0;
  // Whether the failure was the program itself (missing, not executable),
  // rather than the system being out of processes or memory.
  bool exec_failed() const noexcept;
  // Whether the system was out of processes, memory or descriptors: the
  // program was never asked, and may well run next time.
  bool shortage() const noexcept;
};

// Whether a spawn's error means the system was out of processes, memory or
// descriptors.
bool spawn_shortage(int error) noexcept;

SpawnResult spawn(const char *program, const char *const argv[],
                  const SpawnOptions &opts) noexcept;
// The plain way itself (see above).
SpawnResult spawn_plain(const char *program, const char *const argv[],
                        const SpawnOptions &opts) noexcept;
