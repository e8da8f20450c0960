#include "players/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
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

ChildProcess &ChildProcess::operator=(ChildProcess &&o) noexcept {
  if (this != &o) {
    wait();
    ctl_ = std::exchange(o.ctl_, nullptr);
    pid_ = std::exchange(o.pid_, -1);
    status_ = o.status_;
  }
  return *this;
}

int ChildProcess::wait() noexcept {
  if (!ctl_) return status_;
  ChildControl *c = std::exchange(ctl_, nullptr);
  control_set(&c->release, 1);
  // The keeper ends once the program has ended and it has reaped it; it
  // never executes anything, so no wait of the host's can have taken it.
  reap_keeper(c);
  status_ = control_load(&c->ended) ? c->status : -1;
  pid_ = -1;
  free_control(c);
  return status_;
}

bool ChildProcess::try_wait() noexcept {
  if (!ctl_) return true;
  if (!control_load(&ctl_->ended)) return false;
  wait();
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
  if (!ctl_) return true;
  long long deadline = now_ns() + ms * 1000000LL;
  for (;;) {
    if (control_load(&ctl_->ended)) break;
    long long left = deadline - now_ns();
    if (left <= 0) break;
    timespec t{static_cast<time_t>(left / 1000000000LL),
               static_cast<long>(left % 1000000000LL)};
    control_wait(&ctl_->ended, 0, &t);
  }
  return try_wait();
}

void ChildProcess::kill_group() noexcept {
  // A group id of 0 or 1, or a negative one, would reach the host's own
  // group or every process we may signal.  Until this handle lets it go,
  // the keeper does not reap the program, so its pid (the group's id) is
  // not free for another process.
  if (!ctl_ || pid_ <= 1) return;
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
