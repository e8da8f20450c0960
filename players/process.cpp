#include "players/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "players/child_control.h"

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

bool set_nonblocking(int fd) noexcept {
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

int64_t now_ms() noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

ChildProcess &ChildProcess::operator=(ChildProcess &&o) noexcept {
  if (this != &o) {
    wait();
    ctl_ = std::exchange(o.ctl_, nullptr);
    pid_ = std::exchange(o.pid_, -1);
    status_ = o.status_;
    plain_ = std::exchange(o.plain_, false);
  }
  return *this;
}

// A plain child: reaps it with these waitpid options.  True when nothing
// is left to wait for; a child that another wait of the host's took has
// lost its status.
bool ChildProcess::plain_wait(int options) noexcept {
  int st = -1;
  pid_t r;
  do r = waitpid(pid_, &st, options);
  while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  status_ = r == pid_ ? st : -1;
  pid_ = -1;
  plain_ = false;
  return true;
}

// Whether the keeper has ended while the program is still ours to reap: it
// was killed, or the host is gone.  The program then has another parent.
bool ChildProcess::keeper_ended() const noexcept {
  siginfo_t si;
  si.si_pid = 0;
  int r = waitid(P_PID, static_cast<id_t>(ctl_->keeper), &si,
                 WEXITED | WNOHANG | WNOWAIT | __WALL);
  return r != 0 || si.si_pid != 0;
}

int ChildProcess::wait() noexcept {
  if (plain_) plain_wait(0);
  if (!ctl_) return status_;
  ChildControl *c = std::exchange(ctl_, nullptr);
  control_set(&c->release, 1);
  ::close(c->watch);
  // The keeper ends once the program has ended and it has reaped it; it
  // never executes anything, so no wait of the host's can have taken it.
  reap_keeper(c);
  status_ = control_load(&c->ended) ? c->status : -1;
  pid_ = -1;
  free_control(c);
  return status_;
}

bool ChildProcess::try_wait() noexcept {
  if (plain_) return plain_wait(WNOHANG);
  if (!ctl_) return true;
  if (!control_load(&ctl_->ended) && !keeper_ended()) return false;
  wait();
  return true;
}

namespace {

long long now_ns() noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

timespec until(long long deadline) noexcept {
  long long left = deadline - now_ns();
  if (left < 0) left = 0;
  return {static_cast<time_t>(left / 1000000000LL),
          static_cast<long>(left % 1000000000LL)};
}

}  // namespace

bool ChildProcess::wait_for(int ms) noexcept {
  long long deadline = now_ns() + ms * 1000000LL;
  if (plain_) {
    // Our unreaped child: its pid is its own while we look.
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
    while (pidfd.valid() && now_ns() < deadline) {
      pollfd p{pidfd.get(), POLLIN, 0};
      timespec t = until(deadline);
      if (ppoll(&p, 1, &t, nullptr) > 0) break;
    }
    while (!pidfd.valid() && now_ns() < deadline && !plain_wait(WNOHANG))
      usleep(1000);
    return try_wait();
  }
  if (!ctl_) return true;
  for (;;) {
    if (control_load(&ctl_->ended)) break;
    if (now_ns() >= deadline) break;
    timespec t = until(deadline);
    control_wait(&ctl_->ended, 0, &t);
  }
  return try_wait();
}

void ChildProcess::kill_group() noexcept {
  // A group id of 0 or 1, or a negative one, would reach the host's own
  // group or every process we may signal.
  if (!running() || pid_ <= 1) return;
  if (plain_) {
    // Unreaped, ended or not, it is still ours and so is its pid; a child
    // that another wait took is not.
    siginfo_t si;
    if (waitid(P_PID, static_cast<id_t>(pid_), &si,
               WEXITED | WNOHANG | WNOWAIT) != 0) {
      plain_wait(WNOHANG);
      return;
    }
  } else if (keeper_ended()) {
    // The program went to another parent with the keeper's end; it may be
    // gone, and its pid another process's.
    wait();
    return;
  }
  // Until this handle lets it go, the keeper does not reap the program, so
  // its pid (the group's id) is not free for another process.
  ::kill(-pid_, SIGKILL);
  wait();
}

bool SpawnResult::exec_failed() const noexcept {
  return error != 0 && !shortage();
}

bool SpawnResult::shortage() const noexcept { return spawn_shortage(error); }

bool spawn_shortage(int error) noexcept {
  return error == EAGAIN || error == ENOMEM || error == EMFILE ||
         error == ENFILE;
}
