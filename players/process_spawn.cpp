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
// It has copies of the host's descriptors and working directory, its own;
// of the descriptors it keeps one, which tells it when the host lets go,
// ends or executes another program (the keeper then ends the program too).
//
// Keeper and child run on stacks of their own in one mapping, beside the
// host's threads, on the host's memory; the child as vfork's does, until
// it has executed its program, and the host thread is woken right then. Neither
// calls anything but system calls (raw_syscall.h: not even errno is touched, it
// is the host thread's), and neither is instrumented by the sanitizers.  The
// host thread waits, its signals blocked while the keeper starts, until the
// program runs or could not be run; that is all the time it spends, whatever
// the host's size.
//
// Where that can't work, children start the plain way, posix_spawn: under
// valgrind (it runs the keeper's vfork-like start of the program as a fork,
// in a copy of memory, so the host thread would wait for ever for the
// child's word), and where the keeper itself is refused (a sandbox's
// filter, an emulator).  The process keeps to the plain way from then on.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "players/child_control.h"
#include "players/process.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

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

// The kernel's struct sigaction; all zero is SIG_DFL, no flags, no mask.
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

// Closes descriptors lo to hi; where close_range is missing, those below
// limit.
CHILD_CODE void close_fds(unsigned lo, unsigned hi, long limit) {
  if (lo > hi) return;
  if (raw_syscall(SYS_close_range, lo, hi, 0) == 0) return;
  for (long fd = lo; fd <= static_cast<long>(hi) && fd < limit; fd++)
    raw_syscall(SYS_close, fd);
}

// Closes every descriptor from `from` on but keep (-1: none).
CHILD_CODE void close_all_but(int keep, unsigned from, long limit) {
  if (keep >= static_cast<int>(from)) {
    close_fds(from, static_cast<unsigned>(keep) - 1, limit);
    from = static_cast<unsigned>(keep) + 1;
  }
  close_fds(from, ~0U, limit);
}

// The child: its group or session, default dispositions, its descriptors,
// an empty mask, then the program.  Any step that fails ends it with 127,
// the reason in exec_error.
CHILD_CODE int child_main(void *arg) {
  ChildControl *c = static_cast<ChildControl *>(arg);
  __atomic_store_n(&c->shared, 1, __ATOMIC_RELEASE);
  // Out of the host's group first: a signal sent to that group from then
  // on no longer reaches the child.  One sent before is pending, blocked;
  // setting a pending signal to be ignored discards it, and the default
  // comes after.  Every signal gets its default, the C library's internal
  // ones too (SIGKILL and SIGSTOP just refuse).
  if (c->opts.new_session)
    raw_syscall(SYS_setsid);
  else if (c->opts.new_group)
    raw_syscall(SYS_setpgid, 0, 0);
  unsigned long pending = 0;
  raw_syscall(SYS_rt_sigpending, reinterpret_cast<long>(&pending), 8);
  KernelSigaction ign{reinterpret_cast<unsigned long>(SIG_IGN), 0, 0, 0};
  KernelSigaction dfl{0, 0, 0, 0};
  for (long sig = 1; sig <= 64; sig++) {
    if (pending & (1UL << (sig - 1)))
      raw_syscall(SYS_rt_sigaction, sig, reinterpret_cast<long>(&ign), 0, 8);
    raw_syscall(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, 8);
  }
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
  // Nothing else of the host's: its sockets, files and pipes that are not
  // close-on-exec would live on in the program, and in whatever it starts.
  if (!err) close_all_but(c->opts.keep_fd, 3, c->fd_limit);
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

// Whether the host has gone without letting go: its end of the watch pipe
// closed (it ended, or executed another program) while release is unset.
CHILD_CODE bool host_gone(const ChildControl *c, const timespec *timeout) {
  pollfd p{c->watch_read, POLLIN, 0};
  long r = raw_syscall(SYS_ppoll, reinterpret_cast<long>(&p), 1,
                       reinterpret_cast<long>(timeout), 0, 8);
  return r > 0 && !control_load(&c->release);
}

// The keeper's name, for ps and top: it shares the host's memory, but it
// is not the host.
constexpr char keeper_name[] = "vell-keeper";

// The keeper.  Starts with every signal blocked (it keeps them so: the
// terminal's signals are for the host) and a copy of the host's
// dispositions, descriptors and working directory, its own.
CHILD_CODE int keeper_main(void *arg) {
  ChildControl *c = static_cast<ChildControl *>(arg);
  raw_syscall(SYS_prctl, PR_SET_NAME, reinterpret_cast<long>(keeper_name));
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
    return 0;
  }
  // A child that shares our memory has set its word before the clone
  // returns here; one that runs in a copy never will, nor clear gate.
  if (!__atomic_load_n(&c->shared, __ATOMIC_ACQUIRE)) {
    c->pid = pid;
    c->unshared = 1;
    control_set(&c->gate, 0);
  }
  // Held here, the host's pipes would never report their end.
  close_all_but(c->watch_read, 0, c->fd_limit);

  // Until the program ends; should the host go meanwhile, the program is
  // ended with it.  The program stays a zombie after the wait below, so
  // its pid (and its group's id) can't go to another process while the
  // host thread may still use it.
  bool gone = false;
  long pidfd = raw_syscall(SYS_pidfd_open, pid, 0);
  if (pidfd >= 0) {
    pollfd p[2] = {{static_cast<int>(pidfd), POLLIN, 0},
                   {c->watch_read, POLLIN, 0}};
    for (;;) {
      long r = raw_syscall(SYS_ppoll, reinterpret_cast<long>(p), 2, 0, 0, 8);
      if ((r < 0 && r != -EINTR) || p[0].revents) break;
      if (r > 0 && p[1].revents) {
        if (!control_load(&c->release)) {
          gone = true;
          bool group = c->opts.new_group || c->opts.new_session;
          raw_syscall(SYS_kill, group ? -pid : pid, SIGKILL);
        }
        p[1].fd = -1;  // let go: the host thread waits for the program
      }
    }
    raw_syscall(SYS_close, pidfd);
  }
  siginfo_t si;
  long r;
  do
    r = raw_syscall(SYS_waitid, P_PID, pid, reinterpret_cast<long>(&si),
                    WEXITED | WNOWAIT | __WALL, 0);
  while (r == -EINTR);
  c->status = r == 0 ? wait_status(si) : -1;
  control_set(&c->ended, 1);
  // Until the host thread lets go, or the host is gone (the keeper then
  // has another parent, or the host's end of the watch pipe closed).
  const timespec now = {0, 0};
  while (!gone && !control_load(&c->release)) {
    struct timespec second = {1, 0};
    control_wait(&c->release, 0, &second);
    if (control_load(&c->release)) break;
    if (raw_syscall(SYS_getppid) != c->host || host_gone(c, &now)) break;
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

namespace {

// Set once the keeper was found not to work in this process.
std::atomic<bool> plain_way{false};

bool starts_plainly() noexcept {
  static const bool under_valgrind = RUNNING_ON_VALGRIND;
  return under_valgrind || plain_way.load(std::memory_order_relaxed);
}

// A clone that shares memory refused as such: by a filter (EPERM), an
// emulator (EINVAL) or a kernel without it (ENOSYS).  No process was made.
bool clone_refused(int error) noexcept {
  return error == EPERM || error == EINVAL || error == ENOSYS;
}

}  // namespace

// The same child the plain way, as a child of the host's own.
SpawnResult spawn_plain(const char *program, const char *const argv[],
                        const SpawnOptions &opts) noexcept {
  SpawnResult result;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t fa;
  if (posix_spawnattr_init(&attr) != 0) {
    result.error = ENOMEM;
    return result;
  }
  if (posix_spawn_file_actions_init(&fa) != 0) {
    posix_spawnattr_destroy(&attr);
    result.error = ENOMEM;
    return result;
  }
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (opts.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (opts.new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  int e = posix_spawnattr_setsigdefault(&attr, &all);
  if (!e) e = posix_spawnattr_setsigmask(&attr, &none);
  if (!e) e = posix_spawnattr_setflags(&attr, flags);
  if (!e && opts.close_stdin) e = posix_spawn_file_actions_addclose(&fa, 0);
  if (!e && opts.stdout_fd >= 0)
    e = posix_spawn_file_actions_adddup2(&fa, opts.stdout_fd, 1);
  // A copy onto itself clears close-on-exec; every other descriptor from 3
  // on is closed.
  if (!e && opts.keep_fd >= 0)
    e = posix_spawn_file_actions_adddup2(&fa, opts.keep_fd, opts.keep_fd);
  for (int fd = 3; !e && fd < opts.keep_fd; fd++)
    e = posix_spawn_file_actions_addclose(&fa, fd);
  if (!e)
    e = posix_spawn_file_actions_addclosefrom_np(
        &fa, opts.keep_fd >= 3 ? opts.keep_fd + 1 : 3);
  char *const *envp = opts.env ? const_cast<char *const *>(opts.env) : environ;
  char *const *args = const_cast<char *const *>(argv);
  pid_t pid = -1;
  if (!e)
    e = opts.search_path ? posix_spawnp(&pid, program, &fa, &attr, args, envp)
                         : posix_spawn(&pid, program, &fa, &attr, args, envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  result.error = e;
  if (!e) result.child = ChildProcess(pid);
  return result;
}

SpawnResult spawn(const char *program, const char *const argv[],
                  const SpawnOptions &opts) noexcept {
  const int saved_errno = errno;
  SpawnResult result;
  if (starts_plainly()) {
    result = spawn_plain(program, argv, opts);
    errno = saved_errno;
    return result;
  }

  Pipe watch;
  if (!make_pipe(watch)) {
    result.error = errno;
    errno = saved_errno;
    return result;
  }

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
  c->watch_read = watch.read.get();
  c->watch = watch.write.get();
  c->gate = 1;

  // The keeper must not run a handler of the host's before it has blocked
  // anything: it starts with every signal blocked, these included.  Its
  // descriptors and working directory are copies made now, which the
  // child copies in turn; it clears gate too should it end first.
  unsigned long all = ~0UL, old = 0;
  raw_syscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&all),
              reinterpret_cast<long>(&old), 8);
  char *keeper_stack = static_cast<char *>(map) + size - stack_size;
  int keeper =
      __clone(keeper_main, keeper_stack, CLONE_VM | CLONE_CHILD_CLEARTID, c,
              nullptr, nullptr, &c->gate);
  const int clone_error = errno;
  raw_syscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&old), 0,
              8);
  if (keeper < 0) {
    free_control(c);
    if (clone_refused(clone_error)) {
      plain_way.store(true, std::memory_order_relaxed);
      result = spawn_plain(program, argv, opts);
    } else {
      result.error = clone_error;
    }
    errno = saved_errno;
    return result;
  }
  c->keeper = keeper;
  while (control_load(&c->gate) == 1) control_wait(&c->gate, 1, nullptr);
  watch.read.reset();  // the keeper holds its own copy

  // A child in a copy of memory has started, once: it is kept as any
  // other, and later children start the plain way.
  if (c->unshared) plain_way.store(true, std::memory_order_relaxed);
  if (c->pid > 0 && !c->exec_error) {
    watch.write.release();  // closed as the handle lets go
    result.child = ChildProcess(c, c->pid);
  } else {
    // A keeper that died before it could start the child counts as a
    // shortage: the program was never asked.
    result.error = c->exec_error ? c->exec_error : c->error ? c->error : EAGAIN;
    const bool refused = !c->exec_error && clone_refused(c->error);
    control_set(&c->release, 1);
    watch.write.reset();
    reap_keeper(c);
    free_control(c);
    if (refused) {
      plain_way.store(true, std::memory_order_relaxed);
      result = spawn_plain(program, argv, opts);
    }
  }
  errno = saved_errno;
  return result;
}
