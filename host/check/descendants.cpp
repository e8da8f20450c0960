#include "host/check/descendants.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

namespace vellcli {
namespace {

struct ProcStat {
  pid_t pid;
  pid_t ppid;
  char state;
  std::string name;
};

// Every process's "pid (comm) state ppid ...".  The name may hold spaces
// and parentheses: it runs up to the last ')'.
std::vector<ProcStat> all_processes() {
  std::vector<ProcStat> out;
  DIR *d = opendir("/proc");
  if (!d) return out;
  while (struct dirent *e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(f, line)) continue;  // gone meanwhile
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
      continue;
    ProcStat p{};
    p.pid = static_cast<pid_t>(atol(line.c_str()));
    p.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    long ppid = 0;
    rest >> p.state >> ppid;
    p.ppid = static_cast<pid_t>(ppid);
    out.push_back(p);
  }
  closedir(d);
  return out;
}

void reap_children() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace

std::string describe(const std::vector<ProcessInfo> &procs) {
  std::string s;
  for (const ProcessInfo &p : procs)
    s += (s.empty() ? "" : ", ") + std::to_string(p.pid) + " (" + p.name + ")";
  return s;
}

void become_subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

namespace {

// The descendants of this process, with their states.
std::vector<ProcStat> descendant_stats() {
  std::vector<ProcStat> all = all_processes();
  std::multimap<pid_t, const ProcStat *> children;
  for (const ProcStat &p : all) children.emplace(p.ppid, &p);
  std::vector<ProcStat> out;
  std::vector<pid_t> todo{getpid()};
  while (!todo.empty()) {
    pid_t parent = todo.back();
    todo.pop_back();
    auto [from, to] = children.equal_range(parent);
    for (auto it = from; it != to; ++it) {
      todo.push_back(it->second->pid);
      out.push_back(*it->second);
    }
  }
  return out;
}

}  // namespace

std::vector<ProcessInfo> descendants() {
  std::vector<ProcessInfo> out;
  for (const ProcStat &p : descendant_stats())
    if (p.state != 'Z') out.push_back({p.pid, p.name});
  return out;
}

std::vector<ProcessInfo> stopped_descendants() {
  std::vector<ProcessInfo> out;
  for (const ProcStat &p : descendant_stats())
    if (p.state == 'T') out.push_back({p.pid, p.name});
  return out;
}

int stop_signal(pid_t pid) {
  // The process need not be our child (the plugin's programs are not): the
  // kernel shows the signal that stopped it as the last field of its stat,
  // the exit code, while it is stopped.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return 0;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  rest >> state;
  if (state != 'T') return 0;
  std::string field, last;
  while (rest >> field) last = field;
  int code = atoi(last.c_str());
  return code > 0 && code < NSIG ? code : 0;
}

std::vector<ProcessInfo> end_descendants(double grace) {
  using Clock = std::chrono::steady_clock;
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(grace));
  std::vector<ProcessInfo> left;
  for (;;) {
    reap_children();
    left = descendants();
    if (left.empty() || Clock::now() >= until) break;
    usleep(5000);
  }
  std::vector<ProcessInfo> killed;
  // A process may fork while we kill its parent; its child then comes to
  // us too.  Go on until nothing is left.
  for (int round = 0; !left.empty() && round < 100; round++) {
    for (const ProcessInfo &p : left) {
      if (kill(p.pid, SIGKILL) != 0) continue;
      bool known = std::any_of(killed.begin(), killed.end(),
                               [&](const auto &k) { return k.pid == p.pid; });
      if (!known) killed.push_back(p);
    }
    usleep(1000);
    reap_children();
    left = descendants();
  }
  reap_children();
  return killed;
}

std::vector<ProcessInfo> pipe_holders(int fd) {
  std::vector<ProcessInfo> out;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return out;
  std::string target = "pipe:[" + std::to_string(st.st_ino) + "]";
  pid_t me = getpid();
  for (const ProcStat &p : all_processes()) {
    if (p.pid == me || p.state == 'Z') continue;
    std::string dir = "/proc/" + std::to_string(p.pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d) continue;  // not ours to look into, or gone
    bool holds = false;
    while (struct dirent *e = readdir(d)) {
      char link[PATH_MAX];
      std::string path = dir + "/" + e->d_name;
      ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
      if (n <= 0) continue;
      if (target.compare(0, std::string::npos, link, n) == 0) {
        holds = true;
        break;
      }
    }
    closedir(d);
    if (holds) out.push_back({p.pid, p.name});
  }
  return out;
}

}  // namespace vellcli
