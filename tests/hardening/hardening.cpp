/*
 * Puts a time limit on calls and reads the state of processes from /proc. A single watchdog thread
 * sleeps until bounded() arms it with a deadline; when the call returns in time it is disarmed,
 * otherwise it ends the program. The waiting functions poll every few milliseconds against a
 * steady clock. Those that return a snapshot hand back the last one on timeout, so the caller can
 * show what was left over.
 */
#include "tests/hardening/hardening.h"

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

namespace vhard {
namespace {

// One thread for the life of the test program, started before any test
// takes its first snapshot, so that it never shows up as a thread of ours
// that came or went.
class Watchdog {
 public:
  Watchdog() : thread_([this] { run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Set under the lock, so the notification can't slip in between run()'s check of quit_ and
      // its wait.
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  void arm(const std::string &what, std::chrono::seconds limit) {
    std::lock_guard<std::mutex> lock(mu_);
    what_ = what;
    limit_ = limit;
    deadline_ = std::chrono::steady_clock::now() + limit;
    armed_ = true;
    // Wakes run(), which waits without any time limit while nothing is armed.
    cv_.notify_all();
  }
  void disarm() {
    std::lock_guard<std::mutex> lock(mu_);
    armed_ = false;
    cv_.notify_all();
  }
  // Written by watch_group() without the lock, hence atomic; 0 means no group has been named.
  std::atomic<pid_t> group{0};

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!quit_) {
      if (!armed_) {
        cv_.wait(lock);
        continue;
      }
      // Any wake-up before the deadline, by arm(), disarm() or spuriously, goes back to the top
      // and looks at the state afresh.
      if (cv_.wait_until(lock, deadline_) != std::cv_status::timeout) continue;
      // The lock is retaken after the timeout, and the call may have been disarmed or a new one
      // armed by then, so the timeout alone proves nothing.
      if (!armed_ || std::chrono::steady_clock::now() < deadline_) continue;
      fprintf(stderr, "hardening: %s did not return within %lld s\n",
              what_.c_str(), static_cast<long long>(limit_.count()));
      // A negative pid signals a whole group. 0 would hit the test program's own group and -1
      // every process it may signal, hence g > 1.
      if (pid_t g = group.load(); g > 1) kill(-g, SIGKILL);
      abort();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  bool armed_ = false;
  std::string what_;
  std::chrono::seconds limit_{0};
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;  // last: starts once the rest is set up
};

Watchdog &watchdog() {
  static Watchdog w;
  return w;
}

// Started before main, so before any snapshot.
[[maybe_unused]] Watchdog &started = watchdog();

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp.
struct ProcStat {
  char state = '?';
  pid_t ppid = -1;
  pid_t pgrp = -1;
};

// The command name may itself contain spaces and parentheses, so parsing starts after the last
// one: "7 (a) b) S 1 7" gives state S, parent 1, group 7. Text that doesn't parse gives nullopt.
std::optional<ProcStat> proc_stat(const std::string &pid) {
  std::string stat = vtest::read_file("/proc/" + pid + "/stat");
  size_t p = stat.rfind(')');
  if (p == std::string::npos || p + 2 >= stat.size()) return std::nullopt;
  std::istringstream rest(stat.substr(p + 2));
  ProcStat s;
  rest >> s.state >> s.ppid >> s.pgrp;
  if (!rest) return std::nullopt;
  return s;
}

}  // namespace

// There is one deadline for the whole program, so calls must not nest or overlap: the inner one
// would disarm the outer.
void bounded(const std::string &what, const std::function<void()> &fn,
             std::chrono::seconds limit) {
  watchdog().arm(what, limit);
  fn();
  watchdog().disarm();
}

void watch_group(pid_t pgid) { watchdog().group = pgid; }

Resources resources() {
  return {vtest::open_fds(), vtest::thread_count(), vtest::child_count()};
}

std::string describe(const Resources &r) {
  return std::to_string(r.fds) + " fds, " + std::to_string(r.threads) +
         " threads, " + std::to_string(r.children) + " children";
}

Resources wait_for_resources(const Resources &before,
                             std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Resources now = resources();
    // The snapshot comes before the clock check, so even a zero timeout compares once.
    if (now == before || std::chrono::steady_clock::now() > end) return now;
    std::this_thread::sleep_for(10ms);
  }
}

long resident_kib() {
  std::istringstream in(vtest::read_file("/proc/self/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return -1;
}

std::vector<pid_t> group_members(pid_t pgid) {
  std::vector<pid_t> members;
  DIR *d = opendir("/proc");
  if (!d) return members;
  while (struct dirent *e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    auto s = proc_stat(e->d_name);
    // A process can exit between the directory read and the read of its stat; it then has no value
    // and is skipped.
    if (s && s->pgrp == pgid && s->state != 'Z' && s->state != 'X')
      members.push_back(atoi(e->d_name));
  }
  closedir(d);
  return members;
}

std::vector<pid_t> wait_group_empty(pid_t pgid,
                                    std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = group_members(pgid);
    if (left.empty() || std::chrono::steady_clock::now() > end) return left;
    std::this_thread::sleep_for(10ms);
  }
}

pid_t group_of(pid_t pid) {
  auto s = proc_stat(std::to_string(pid));
  return s && s->state != 'Z' ? s->pgrp : -1;
}

std::optional<pid_t> read_pid(const std::string &file,
                              std::chrono::milliseconds timeout) {
  if (!vtest::wait_for_file(file, timeout)) return std::nullopt;
  pid_t pid = atoi(vtest::read_file(file).c_str());
  // atoi gives 0 for text that isn't a number, and no player can have pid 1.
  if (pid <= 1) return std::nullopt;
  return pid;
}

// The exit status of claim's last command becomes the script's answer. The pid is written to a
// side file and renamed, so a reader never finds play.pid half written.
std::string player_script(const std::string &claim, const std::string &play) {
  return "case \"$1\" in\n"
         "isOurFile)\n" +
         claim +
         "\n;;\n"
         "play)\n"
         "echo $$ > play.pid.new && mv play.pid.new play.pid\n" +
         play + "\n;;\nesac";
}

// The timeout covers the whole wait, while each get_time has its own bound: a song that plays on
// returns false, a hung call aborts.
bool wait_for_end(InputPlugin *ip, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (bounded_value("get_time", [&] { return ip->get_time(); }) != -1) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace vhard
