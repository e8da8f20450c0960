// Starting a child so that only the plugin can reap it.
//
// A process that executes a program becomes an ordinary child of its
// parent: the parent gets SIGCHLD when it ends, any waitpid(-1, ...) of the
// host can reap it, and with SIGCHLD ignored the kernel reaps it at once,
// its exit status lost.  So the program is not the host's child: the host
// thread starts a keeper, a process that shares the host's memory, never
// executes anything and ends without signalling anyone (exit signal 0).
// Such a child is seen only by waits that ask for __WALL, and the kernel
// never reaps it by itself.  The keeper starts the program as its own child,
// keeps its exit status, and reaps it only when the host thread says so.
//
// Keeper and child run on stacks of their own in one mapping, beside the
// host's threads, on the host's memory; the child as vfork's does, until
// it has executed its program, and the host thread is woken right then. Neither
// calls anything but system calls (raw_syscall.h: not even errno is touched, it
// is the host thread's), and neither is instrumented by the sanitizers.  The
// host thread waits, its signals blocked while the keeper starts, until the
// program runs or could not be run; that is all the time it spends, whatever
// the host's size.
#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "players/child_control.h"
#include "players/process.h"

extern "C" char **environ;
// The C library's clone under its other name, the one the thread
// sanitizer's runtime does not wrap: its wrapper is made for children with
// memory of their own.
extern "C" int __clone(int (*fn)(void *), void *stack, int flags, void *arg,
                       ...);

#define CHILD_CODE \
  __attribute__((no_sanitize("address", "thread", "undefined"), noinline))

namespace {

constexpr size_t stack_size = 16 * 1024;

// The kernel may hand a block's addresses to the next spawn once the block
// is unmapped, on any host thread.  It orders the two, but neither mapping
// goes through the C library, so a thread sanitizer can't see that; this
// counter says it: every unmap is ordered before every later map.
std::atomic<unsigned> block_handoff;

// The kernel's struct sigaction, all zero: SIG_DFL, no flags, no mask.
struct KernelSigaction {
  unsigned long handler, flags, restorer, mask;
};

// The one wait status a keeper can hand on: as waitpid reports it.
CHILD_CODE int wait_status(const siginfo_t &si) {
  switch (si.si_code) {
    case CLD_EXITED:
      return (si.si_status & 0xff) << 8;
    case CLD_KILLED:
      return si.si_status & 0x7f;
    case CLD_DUMPED:
      return (si.si_status & 0x7f) | 0x80;
  }
  return -1;
}

// Errors after which the search of the command path goes on with the next
// directory, as execvp's.
CHILD_CODE bool try_next(long err) {
  return err == EACCES || err == ENOENT || err == ESTALE || err == ENOTDIR ||
         err == ENODEV || err == ETIMEDOUT;
}

// The child: default dispositions, its group or session, its descriptors,
// an empty mask, then the program.  Any step that fails ends it with 127,
// the reason in exec_error.
CHILD_CODE int child_main(void *arg) {
  ChildControl *c = static_cast<ChildControl *>(arg);
  // Every signal, the C library's internal ones too (SIGKILL and SIGSTOP
  // just refuse).
  KernelSigaction dfl{0, 0, 0, 0};
  for (long sig = 1; sig <= 64; sig++)
    raw_syscall(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, 8);
  if (c->opts.new_session)
    raw_syscall(SYS_setsid);
  else if (c->opts.new_group)
    raw_syscall(SYS_setpgid, 0, 0);
  if (c->opts.close_stdin) raw_syscall(SYS_close, 0);
  long err = 0;
  if (c->opts.stdout_fd >= 0) {
    // A copy made by dup3 is not close-on-exec; a descriptor that already
    // is 1 is made so by hand.
    long r = c->opts.stdout_fd == 1
                 ? raw_syscall(SYS_fcntl, 1, F_SETFD, 0)
                 : raw_syscall(SYS_dup3, c->opts.stdout_fd, 1, 0);
    if (r < 0) err = -r;
  }
  // A descriptor kept under its own number: close-on-exec cleared in the
  // child's copy of the table only.
  if (!err && c->opts.keep_fd >= 0) {
    long r = raw_syscall(SYS_fcntl, c->opts.keep_fd, F_SETFD, 0);
    if (r < 0) err = -r;
  }
  if (!err) {
    unsigned long none = 0;
    raw_syscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none),
                0, 8);
    bool eacces = false;
    for (const char *const *p = c->candidates; *p; p++) {
      err = -raw_syscall(SYS_execve, reinterpret_cast<long>(*p),
                         reinterpret_cast<long>(c->argv),
                         reinterpret_cast<long>(c->envp));
      if (!try_next(err)) break;
      if (err == EACCES) eacces = true;
    }
    if (eacces && try_next(err)) err = EACCES;
  }
  c->exec_error = static_cast<int>(err ? err : ENOENT);
  raw_syscall(SYS_exit_group, 127);
  return 127;
}

// Leaves the host's descriptor table, which the keeper has shared so that
// the child got the table as it is when the child starts, and closes every
// descriptor of the copy: held there, the host's pipes would never report
// their end.
CHILD_CODE void leave_descriptors(const ChildControl *c) {
  if (raw_syscall(SYS_close_range, 0, ~0U, CLOSE_RANGE_UNSHARE) == 0) return;
  raw_syscall(SYS_unshare, CLONE_FILES);
  for (long fd = 0; fd < c->fd_limit; fd++) raw_syscall(SYS_close, fd);
}

// The keeper.  Starts with every signal blocked (it keeps them so: the
// terminal's signals are for the host) and a copy of the host's
// dispositions, its own.
CHILD_CODE int keeper_main(void *arg) {
  ChildControl *c = static_cast<ChildControl *>(arg);
  // With SIGCHLD ignored the kernel would reap the program itself.
  KernelSigaction dfl{0, 0, 0, 0};
  raw_syscall(SYS_rt_sigaction, SIGCHLD, reinterpret_cast<long>(&dfl), 0, 8);

  // The kernel stores the child's pid before it runs, and clears gate
  // (waking the host thread) when the child has executed its program or
  // ended.  Until then the host thread only waits, so errno, which the C
  // library's clone sets on a failure, is nobody's.
  char *top = reinterpret_cast<char *>(c) + c->map_size;
  int pid = __clone(child_main, top,
                    CLONE_VM | CLONE_VFORK | CLONE_PARENT_SETTID |
                        CLONE_CHILD_CLEARTID | SIGCHLD,
                    c, &c->pid, nullptr, &c->gate);
  if (pid < 0) {
    c->error = errno;
    control_set(&c->gate, 0);
  }
  leave_descriptors(c);
  if (pid < 0) return 0;

  // The program stays a zombie after this wait, so its pid (and its group's
  // id) can't go to another process while the host thread may still use it.
  siginfo_t si;
  long r;
  do
    r = raw_syscall(SYS_waitid, P_PID, pid, reinterpret_cast<long>(&si),
                    WEXITED | WNOWAIT | __WALL, 0);
  while (r == -EINTR);
  c->status = r == 0 ? wait_status(si) : -1;
  control_set(&c->ended, 1);
  // Until the host thread lets go, or the host is gone (the keeper then
  // has another parent).
  while (!control_load(&c->release)) {
    if (raw_syscall(SYS_getppid) != c->host) break;
    struct timespec second = {1, 0};
    control_wait(&c->release, 0, &second);
  }
  raw_syscall(SYS_wait4, pid, 0, __WALL, 0);
  return 0;
}

// The paths the child tries in turn: the program itself, or, searched on
// the command path as execvp does, each directory's entry of that name (an
// empty directory is the working one).
size_t candidate_count(const char *search) noexcept {
  size_t n = 1;
  for (const char *p = search; *p; p++) n += *p == ':';
  return n;
}

void fill_candidates(const char *program, const char *search, const char **list,
                     char *chars) noexcept {
  if (!search) {
    list[0] = program;
    list[1] = nullptr;
    return;
  }
  size_t len = strlen(program);
  for (const char *p = search;; p++) {
    const char *end = strchrnul(p, ':');
    *list++ = chars;
    if (end > p) {
      memcpy(chars, p, static_cast<size_t>(end - p));
      chars += end - p;
      *chars++ = '/';
    }
    memcpy(chars, program, len + 1);
    chars += len + 1;
    if (!*end) break;
    p = end;
  }
  *list = nullptr;
}

size_t round_up(size_t n, size_t to) noexcept { return (n + to - 1) / to * to; }

}  // namespace

void reap_keeper(ChildControl *c) noexcept {
  siginfo_t si;
  while (waitid(P_PID, static_cast<id_t>(c->keeper), &si, WEXITED | __WALL) <
             0 &&
         errno == EINTR) {
  }
}

void free_control(ChildControl *c) noexcept {
  const long size = static_cast<long>(c->map_size);
  block_handoff.fetch_add(1, std::memory_order_acq_rel);  // after the last use
  raw_syscall(SYS_munmap, reinterpret_cast<long>(c), size);
}

SpawnResult spawn(const char *program, const char *const argv[],
                  const SpawnOptions &opts) noexcept {
  SpawnResult result;
  const int saved_errno = errno;

  const char *search = nullptr;
  if (opts.search_path && !strchr(program, '/') && *program) {
    search = getenv("PATH");
    if (!search) search = "/bin:/usr/bin";
  }
  size_t n = search ? candidate_count(search) : 1;
  size_t chars = search ? strlen(search) + n * (strlen(program) + 2) : 0;
  size_t head =
      round_up(sizeof(ChildControl) + (n + 1) * sizeof(char *) + chars, 64);
  size_t size = round_up(head + 2 * stack_size,
                         static_cast<size_t>(sysconf(_SC_PAGESIZE)));
  // Mapped by the system call itself, as the C library maps the stack of
  // a child of posix_spawn: a sanitizer's mmap would map memory of its own
  // beside it, which a host short of address space may not have.
  long mapped =
      raw_syscall(SYS_mmap, 0, static_cast<long>(size), PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapped < 0 && mapped > -4096) {
    result.error = static_cast<int>(-mapped);
    errno = saved_errno;
    return result;
  }
  void *map = reinterpret_cast<void *>(mapped);
  block_handoff.fetch_add(1, std::memory_order_acq_rel);
  ChildControl *c = std::construct_at(static_cast<ChildControl *>(map));
  auto **list = reinterpret_cast<const char **>(c + 1);
  fill_candidates(program, search, list,
                  reinterpret_cast<char *>(list + n + 1));
  c->map_size = size;
  c->candidates = list;
  c->argv = argv;
  c->envp = opts.env ? const_cast<char *const *>(opts.env) : environ;
  c->opts = opts;
  c->host = getpid();
  c->fd_limit = sysconf(_SC_OPEN_MAX);
  c->gate = 1;

  // The keeper must not run a handler of the host's before it has blocked
  // anything: it starts with every signal blocked, these included.  It
  // shares the host's descriptors and working directory until the child
  // has its copies, and clears gate too should it end first.
  unsigned long all = ~0UL, old = 0;
  raw_syscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&all),
              reinterpret_cast<long>(&old), 8);
  char *keeper_stack = static_cast<char *>(map) + size - stack_size;
  int keeper = __clone(keeper_main, keeper_stack,
                       CLONE_VM | CLONE_FILES | CLONE_FS | CLONE_CHILD_CLEARTID,
                       c, nullptr, nullptr, &c->gate);
  const int clone_error = errno;
  raw_syscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&old), 0,
              8);
  if (keeper < 0) {
    free_control(c);
    result.error = clone_error;
    errno = saved_errno;
    return result;
  }
  c->keeper = keeper;
  while (control_load(&c->gate) == 1) control_wait(&c->gate, 1, nullptr);

  if (c->pid > 0 && !c->exec_error) {
    result.child = ChildProcess(c, c->pid);
  } else {
    // A keeper that died before it could start the child counts as a
    // shortage: the program was never asked.
    result.error = c->exec_error ? c->exec_error : c->error ? c->error : EAGAIN;
    control_set(&c->release, 1);
    reap_keeper(c);
    free_control(c);
  }
  errno = saved_errno;
  return result;
}
