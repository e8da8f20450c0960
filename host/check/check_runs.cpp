#include "host/check/check_runs.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/check/descendants.h"
#include "host/common/interrupt.h"
#include "players/contract.h"
#include "players/launch_env.h"
#include "players/process.h"

namespace vellcli {
namespace {

using Clock = std::chrono::steady_clock;

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(s));
}

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Reads what is there, waiting at most until the deadline.  Returns the
// byte count, 0 at the end of the stream (or on an error), -1 on timeout.
ssize_t read_until(int fd, char *buf, size_t len, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) return -1;
    pollfd pfd{fd, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left.count()) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) continue;
    ssize_t n = read(fd, buf, len);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : n;
  }
}

// Polls for the child's end for at most limit seconds, or until we are
// interrupted.
bool reaped_within(ChildProcess &child, double limit) {
  auto t0 = Clock::now();
  while (!child.try_wait()) {
    if (since(t0) > limit || interrupted()) return false;
    usleep(1000);
  }
  return true;
}

// Which of our descendants are stopped, and by what.
Stopped find_stopped() {
  Stopped s;
  s.procs = stopped_descendants();
  // The first that says what stopped it speaks for all: the terminal stops
  // a whole group at once.
  for (const ProcessInfo &p : s.procs)
    if ((s.signal = stop_signal(p.pid)) != 0) break;
  return s;
}

// What a player leaves may take a moment to go by itself.
constexpr double leftover_grace = 0.2;

// Reaps what has ended of a group; as the subreaper we inherit its
// orphans.
void reap_group(pid_t pgid, int options) {
  while (waitpid(-pgid, nullptr, options) > 0) {
  }
}

// Whether anything is left in the process group of a player that has
// ended.  Whatever stays past the grace is killed.
bool group_leftovers(pid_t pgid) {
  auto t0 = Clock::now();
  for (;;) {
    reap_group(pgid, WNOHANG);
    if (kill(-pgid, 0) != 0) return false;
    if (since(t0) > leftover_grace) break;
    usleep(5000);
  }
  kill(-pgid, SIGKILL);
  reap_group(pgid, 0);
  return true;
}

// The play launch exactly as the plugin makes it; p.read becomes the
// player's output, *info (non-blocking) its info channel.
SpawnResult launch(const char *program, const char *file, Pipe &p,
                   int start_ms = 0, UniqueFd *info = nullptr) {
  UniqueFd own;
  if (!info) info = &own;
  SpawnResult r = spawn_play(program, file, start_ms, &p.read, info);
  if (info->valid()) fcntl(info->get(), F_SETFL, O_NONBLOCK);
  return r;
}

// What the player said so far, without waiting.
void listen(UniqueFd &info, InfoChannel &said) {
  if (info.valid() && !read_info(info.get(), said, 1 << 16)) info.reset();
}

// Keeps what of the n bytes at buf, the stream's bytes from run.bytes on,
// falls in the kept stretch.
void keep_pcm(PlayRun &run, const char *buf, size_t n) {
  long skip = std::max(0L, run.pcm_from - run.bytes);
  if (static_cast<size_t>(skip) >= n) return;
  size_t keep = std::min(n - skip, kept_pcm - run.pcm.size());
  run.pcm.append(buf + skip, keep);
}

// The claim query's info channel, read beside its standard output.
struct ClaimChannel {
  Pipe pipe;
  InfoChannel said;
  bool open() {
    return make_pipe(pipe) && fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK) == 0;
  }
  int write_end() const { return pipe.write.get(); }
  // Once the query runs, it holds the only write end.
  void started() { pipe.write.reset(); }
  void hear() { listen(pipe.read, said); }
};

}  // namespace

ClaimRun run_claim(const char *program, const char *file, double timeout) {
  ClaimRun run;
  Pipe p;
  if (!make_pipe(p)) {
    run.spawn_error = errno;
    return run;
  }
  const char *const argv[] = {program, "isOurFile", file, nullptr};
  ClaimChannel channel;
  if (!channel.open()) {
    run.spawn_error = errno;
    return run;
  }
  ClaimEnvironment env(program, channel.write_end());
  SpawnOptions opts;
  opts.stdout_fd = p.write.get();
  opts.env = env.get();
  opts.keep_fd = channel.write_end();
  auto t0 = Clock::now();
  SpawnResult r = spawn(program, argv, opts);
  p.write.reset();
  channel.started();
  if ((run.spawn_error = r.error) != 0) return run;

  auto deadline = t0 + seconds(timeout);
  char buf[4096];
  bool open = true;
  // Until the query ends; what it printed comes along.  A child it left
  // behind may hold the pipe open: the query's own end is what counts.
  for (;;) {
    channel.hear();
    if (r.child.try_wait()) break;
    if (Clock::now() > deadline || interrupted()) {
      run.timed_out = !interrupted();
      if (run.timed_out) run.stopped = find_stopped();
      kill(r.child.pid(), SIGKILL);
      break;
    }
    if (!open) {
      usleep(1000);
      continue;
    }
    auto slice =
        std::min(deadline, Clock::now() + std::chrono::milliseconds(10));
    ssize_t n = read_until(p.read.get(), buf, sizeof buf, slice);
    if (n > 0) run.stdout_bytes += n;
    if (n == 0) open = false;
  }
  run.seconds = since(t0);
  ssize_t n;
  auto grace = Clock::now() + std::chrono::milliseconds(20);
  while (open && (n = read_until(p.read.get(), buf, sizeof buf, grace)) > 0)
    run.stdout_bytes += n;
  run.status = r.child.wait();
  channel.hear();
  run.songinfo = channel.said.songinfo();
  run.ended = end_descendants(leftover_grace);
  return run;
}

PlayRun run_play(const char *program, const char *file, double limit,
                 int start_ms, long keep_from, long read_to) {
  PlayRun run;
  run.pcm_from = keep_from;
  Pipe p;
  UniqueFd info;
  auto t0 = Clock::now();
  SpawnResult r = launch(program, file, p, start_ms, &info);
  if ((run.spawn_error = r.error) != 0) return run;
  pid_t pgid = r.child.pid();

  auto deadline = t0 + seconds(limit);
  std::vector<char> buf(65536);
  Clock::time_point exited{};
  for (;;) {
    auto slice =
        std::min(deadline, Clock::now() + std::chrono::milliseconds(50));
    ssize_t n = read_until(p.read.get(), buf.data(), buf.size(), slice);
    listen(info, run.said);
    if (n == 0) break;
    if (n > 0) {
      if (run.first_byte < 0) {
        run.first_byte = since(t0);
        run.said_before_pcm = run.said.length_ms() >= 0 || run.said.title() ||
                              run.said.seekable() || run.said.start_ms() >= 0;
      }
      if (run.head.size() < 12)
        run.head.append(buf.data(),
                        std::min(static_cast<size_t>(n), 12 - run.head.size()));
      if (run.all_zero)
        run.all_zero = std::all_of(buf.begin(), buf.begin() + n,
                                   [](char c) { return c == 0; });
      keep_pcm(run, buf.data(), static_cast<size_t>(n));
      run.bytes += n;
      if (read_to > 0 && run.bytes >= read_to) {
        run.enough = true;
        break;
      }
    }
    if (interrupted()) break;
    // No byte for a while: a stopped player never sends another.
    if (n < 0 && (run.stopped = find_stopped()).any()) break;
    if (exited == Clock::time_point{} && r.child.try_wait())
      exited = Clock::now();
    if (exited != Clock::time_point{} && since(exited) > held_open_grace) {
      run.held_open = true;
      run.holders = pipe_holders(p.read.get());
      break;
    }
    if (n < 0 && Clock::now() >= deadline) {
      run.cut_short = true;
      break;
    }
  }
  run.end = since(t0);
  listen(info, run.said);
  p.read.reset();
  info.reset();
  bool killed = run.cut_short || run.enough || run.stopped.any() ||
                !reaped_within(r.child, 1.0);
  if (killed) {
    run.lingered =
        !run.cut_short && !run.enough && !run.stopped.any() && !interrupted();
    r.child.kill_group();
  }
  run.status = r.child.wait();
  if (!killed) run.leftovers = group_leftovers(pgid);
  run.ended = end_descendants(leftover_grace);
  return run;
}

CloseRun run_close(const char *program, const char *file, long read_bytes,
                   double read_time, double exit_limit) {
  CloseRun run;
  Pipe p;
  auto t0 = Clock::now();
  SpawnResult r = launch(program, file, p);
  if ((run.spawn_error = r.error) != 0) return run;
  pid_t pgid = r.child.pid();

  auto deadline = t0 + seconds(read_time);
  char buf[4096];
  while (run.bytes < read_bytes && !interrupted()) {
    ssize_t n = read_until(p.read.get(), buf, sizeof buf, deadline);
    if (n < 0) break;
    if (n == 0) {
      run.ended_first = true;
      break;
    }
    run.bytes += n;
  }
  p.read.reset();  // as stop does: the player's next write fails
  auto closed = Clock::now();
  run.hung = !reaped_within(r.child, exit_limit);
  run.exit_after = since(closed);
  if (run.hung) {
    run.stopped = find_stopped();
    r.child.kill_group();
  }
  run.status = r.child.wait();
  if (!run.hung) run.leftovers = group_leftovers(pgid);
  run.ended = end_descendants(leftover_grace);
  return run;
}

std::string describe_status(int status) {
  if (status == -1) return "status unknown";
  if (WIFEXITED(status))
    return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    return "killed by signal " + std::to_string(sig) + " (" + strsignal(sig) +
           ")";
  }
  return "wait status " + std::to_string(status);
}

}  // namespace vellcli
