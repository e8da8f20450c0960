// What the host thread, a child's keeper and the child share.  All three
// run on the host's memory: the block lives at the start of one private
// mapping that also holds the keeper's and the child's stacks, and is
// unmapped only once the keeper is reaped.
#pragma once

#include <linux/futex.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "players/process.h"
#include "players/raw_syscall.h"

struct ChildControl {
  // Set up by the host thread before the keeper starts.
  size_t map_size;
  const char *const *candidates;  // paths to execute in turn, nullptr-ended
  const char *const *argv;
  char *const *envp;
  SpawnOptions opts;
  pid_t host;     // the host's process id: the keeper's parent while it lives
  long fd_limit;  // descriptors to close where close_range is missing
  // The read end of a pipe whose write end only the host holds, close-on-
  // exec: the keeper keeps its copy and reads end of file when the host
  // lets go, ends, or executes another program.
  int watch_read;
  int watch;     // the host's write end, closed as the host lets go
  pid_t keeper;  // set once the keeper has been started

  // Written by the keeper, the child and the kernel while the host thread
  // waits for gate; read by the host thread after it.
  int32_t gate;    // 1 until the child has executed its program or ended,
                   // the keeper could not start it, or the keeper died
  pid_t pid;       // the child, stored by the kernel as it starts it
  int error;       // why the keeper could not start the child (an errno)
  int exec_error;  // set by the child when no program could be executed
  // Set by the child as it starts.  A keeper that finds it unset once the
  // child has started knows the child runs in a copy of memory (as under
  // valgrind): nothing the child writes reaches the host.
  int32_t shared;
  int unshared;  // set by the keeper then; gate was cleared by it

  // Written by the keeper once the program has ended, before ended is set.
  int status;     // the program's wait status
  int32_t ended;  // 1 once the program has ended (it is not reaped yet)

  // Set by the host thread: the keeper may reap the program and end.
  int32_t release;
};

__attribute__((always_inline)) inline int32_t control_load(
    const int32_t *word) {
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

// Stores and wakes whoever waits on the word.  These words are waited on
// as shared futexes: the kernel wakes gate that way when the child
// executes its program or ends, and when the keeper ends.
__attribute__((always_inline)) inline void control_set(int32_t *word,
                                                       int32_t value) {
  __atomic_store_n(word, value, __ATOMIC_RELEASE);
  raw_syscall(SYS_futex, reinterpret_cast<long>(word), FUTEX_WAKE, 1);
}

// Waits while the word holds value, at most the given time (nullptr: no
// limit).  May return early; the caller looks at the word again.
__attribute__((always_inline)) inline void control_wait(
    const int32_t *word, int32_t value, const struct timespec *timeout) {
  raw_syscall(SYS_futex, reinterpret_cast<long>(word), FUTEX_WAIT, value,
              reinterpret_cast<long>(timeout));
}

// Host thread.  Reaps the keeper, which ends once it may (release set) and
// the program has ended; the block stays mapped.
void reap_keeper(ChildControl *c) noexcept;
// Host thread.  Unmaps the block and the stacks, once the keeper is reaped.
void free_control(ChildControl *c) noexcept;
