#include "players/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern "C" char **environ;

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool make_pipe(Pipe &p) noexcept {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return true;
}

ChildProcess &ChildProcess::operator=(ChildProcess &&o) noexcept {
  if (this != &o) {
    wait();
    pid_ = std::exchange(o.pid_, -1);
    status_ = o.status_;
  }
  return *this;
}

int ChildProcess::wait() noexcept {
  if (pid_ <= 0) return status_;
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid_, &st, 0);
  while (r < 0 && errno == EINTR);
  pid_ = -1;
  status_ = r > 0 ? st : -1;
  return status_;
}

bool ChildProcess::try_wait() noexcept {
  if (pid_ <= 0) return true;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == 0) return false;
  // Reaped now, or not ours to wait for any more (someone else reaped it):
  // either way the pid may be recycled from here on.
  pid_ = -1;
  status_ = r > 0 ? st : -1;
  return true;
}

namespace {

long long now_ns() noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

}  // namespace

bool ChildProcess::wait_for(int ms) noexcept {
  if (pid_ <= 0) return true;
  // The child is not reaped yet, so its pid can't have been recycled: a
  // pidfd opened now is the child's (and close-on-exec, as every pidfd
  // is).  It becomes readable when the child ends.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (!pidfd.valid()) {
    // No pidfd (an old kernel, no descriptor left): wait the whole time.
    ::usleep(static_cast<useconds_t>(ms) * 1000);
    return try_wait();
  }
  long long deadline = now_ns() + ms * 1000000LL;
  for (;;) {
    long long left = deadline - now_ns();
    if (left <= 0) break;
    pollfd p{pidfd.get(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>((left + 999999) / 1000000));
    if (r > 0 || (r < 0 && errno != EINTR)) break;
  }
  return try_wait();
}

void ChildProcess::kill_group() noexcept {
  // A group id of 0 or 1, or a negative one, would reach the host's own
  // group or every process we may signal.
  if (pid_ <= 1) return;
  ::kill(-pid_, SIGKILL);
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(-pid_, &st, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (r == pid_) status_ = st;
  }
  pid_ = -1;
}

bool SpawnResult::exec_failed() const noexcept {
  return error != 0 && !shortage();
}

bool SpawnResult::shortage() const noexcept { return spawn_shortage(error); }

bool spawn_shortage(int error) noexcept {
  return error == EAGAIN || error == ENOMEM;
}

namespace {

// The attributes and file actions own resources; release them on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool have_attr = false;
  bool have_actions = false;
  ~SpawnSetup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attr) posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

SpawnResult spawn(const char *program, const char *const argv[],
                  const SpawnOptions &opts) noexcept {
  SpawnResult result;
  SpawnSetup s;
  if ((result.error = posix_spawnattr_init(&s.attr)) != 0) return result;
  s.have_attr = true;
  if ((result.error = posix_spawn_file_actions_init(&s.actions)) != 0)
    return result;
  s.have_actions = true;

  // A host that ignores SIGPIPE, or blocks signals in its threads, would
  // otherwise hand that on through exec: a player that ignores SIGPIPE keeps
  // decoding after its pipe was closed.
  sigset_t all, none;
  // Every bit, not sigfillset: that leaves out the C library's two internal
  // signals, which its posix_spawn then hands to the program as ignored.
  memset(&all, 0xff, sizeof all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  if (opts.new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&s.attr, 0);
  }
  posix_spawnattr_setflags(&s.attr, flags);

  if (opts.close_stdin) posix_spawn_file_actions_addclose(&s.actions, 0);
  // dup2 clears close-on-exec on the copy (also when the descriptor already
  // is 1); the original stays close-on-exec and vanishes at exec.
  if (opts.stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&s.actions, opts.stdout_fd, 1);
  // A descriptor duplicated onto itself loses close-on-exec in the child
  // only.
  if (opts.keep_fd >= 0)
    posix_spawn_file_actions_adddup2(&s.actions, opts.keep_fd, opts.keep_fd);

  pid_t pid = -1;
  char *const *args = const_cast<char *const *>(argv);
  char *const *env = opts.env ? const_cast<char *const *>(opts.env) : environ;
  result.error =
      opts.search_path
          ? posix_spawnp(&pid, program, &s.actions, &s.attr, args, env)
          : posix_spawn(&pid, program, &s.actions, &s.attr, args, env);
  if (result.error == 0) result.child = ChildProcess(pid);
  return result;
}
