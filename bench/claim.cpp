// What one uncached is_our_file costs the host: one type probe and four
// refusing claim queries, against the same five programs run straight from
// here, in a small host and in one with 2 GiB resident and four more
// threads.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/bench.h"

extern "C" char **environ;

namespace vbench {
namespace {

constexpr int refusers = 4;

// Heap the host holds, every page touched so that it is resident.
class Ballast {
 public:
  explicit Ballast(size_t bytes)
      : mem_(std::make_unique_for_overwrite<unsigned char[]>(bytes)) {
    memset(mem_.get(), 0x5a, bytes);
  }

 private:
  std::unique_ptr<unsigned char[]> mem_;
};

// Threads of the host that sleep on a condition variable throughout.
class IdleThreads {
 public:
  explicit IdleThreads(int n) {
    for (int i = 0; i < n; i++)
      threads_.emplace_back([this] {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return done_; });
      });
  }
  ~IdleThreads() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    for (auto &t : threads_) t.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::vector<std::thread> threads_;
};

long resident_mib() {
  long pages = 0, resident = 0;
  if (FILE *f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// The five programs of one claim, run back to back without the plugin: the
// probe's `file` read through a pipe, then the four claim queries.
double direct_claim(const std::string &path) {
  int64_t t0 = now_ns();
  const char *const probe[] = {"file", "-biL", path.c_str(), nullptr};
  pid_t pid;
  int fd = spawn_reading("file", probe, &pid, true);
  if (fd >= 0) {
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    (void)n;
    close(fd);
    wait_child(pid);
  }
  for (int i = 1; i <= refusers; i++) {
    std::string prog = "players/refuse" + std::to_string(i);
    const char *const argv[] = {prog.c_str(), "isOurFile", path.c_str(),
                                nullptr};
    if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr,
                    const_cast<char *const *>(argv), environ) == 0)
      wait_child(pid);
  }
  return static_cast<double>(now_ns() - t0);
}

// What a fork-based spawn would cost instead: the time the parent spends
// in fork() copying its page tables.
double fork_blocked() {
  int64_t t0 = now_ns();
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int64_t t1 = now_ns();
  if (pid > 0) wait_child(pid);
  return static_cast<double>(t1 - t0);
}

// One claim: its time, and the time blocked in each of its spawns.
struct Claim {
  double ns = 0;
  int spawns = 0;
  double blocked[refusers + 1] = {};
};

std::string fresh_path(Workdir &w) {
  std::string e = fresh_extension();
  return w.path("claim-" + e + "." + e);
}

Claim plugin_claim(InputPlugin *ip, Workdir &w) {
  std::string path = fresh_path(w);
  std::vector<double> blocked;
  record_spawns(&blocked);
  int64_t t0 = now_ns();
  int r = ip->is_our_file(path.data());
  int64_t t1 = now_ns();
  record_spawns(nullptr);
  if (r != 0 || blocked.size() != refusers + 1) {
    fprintf(stderr, "vell-bench: claim went wrong (%d, %zu spawns)\n", r,
            blocked.size());
    abort();
  }
  Claim c;
  c.ns = static_cast<double>(t1 - t0);
  c.spawns = static_cast<int>(blocked.size());
  std::copy(blocked.begin(), blocked.end(), c.blocked);
  return c;
}

Claim timed_direct_claim(Workdir &w) {
  std::vector<double> blocked;
  record_spawns(&blocked);
  Claim c;
  c.ns = direct_claim(fresh_path(w));
  record_spawns(nullptr);
  c.spawns = static_cast<int>(std::min(blocked.size(), std::size(c.blocked)));
  std::copy(blocked.begin(), blocked.begin() + c.spawns, c.blocked);
  return c;
}

// A fresh plugin copy, past the one-time MIME test of its first probe.
InputPlugin *warm_plugin(const Options &o, Workdir &w) {
  InputPlugin *ip = w.load(o.plugin, bench_output());
  for (int i = 0; i < 3; i++) {
    ip->is_our_file(fresh_path(w).data());
    direct_claim(fresh_path(w));
  }
  return ip;
}

// What one host answers, for one kind of request.
struct Reply {
  Claim claim;
  double fork_ns = 0;
  long resident = 0;
};

// The small host: a fork of the benchmark made while it is still small,
// with a plugin copy of its own, that runs one claim whenever asked.  The
// big host asks it between its own claims, so that the two are measured
// side by side, claim by claim, whatever the machine does meanwhile.
class SmallHost {
 public:
  SmallHost(const Options &o, Workdir &w) {
    int req[2], rep[2];
    if (pipe2(req, O_CLOEXEC) != 0 || pipe2(rep, O_CLOEXEC) != 0) abort();
    pid_ = fork();
    if (pid_ < 0) abort();
    if (pid_ == 0) {
      close(req[1]);
      close(rep[0]);
      serve(o, w, req[0], rep[1]);
    }
    close(req[0]);
    close(rep[1]);
    to_ = req[1];
    from_ = rep[0];
  }
  ~SmallHost() {
    close(to_);
    close(from_);
    wait_child(pid_);
  }
  SmallHost(const SmallHost &) = delete;
  SmallHost &operator=(const SmallHost &) = delete;

  // 'p': a claim through the plugin; 'd': the direct run; 'f': a fork().
  Reply ask(char what) {
    Reply r;
    if (write(to_, &what, 1) != 1 || !read_all(from_, &r, sizeof r)) abort();
    return r;
  }

 private:
  static bool read_all(int fd, void *p, size_t n) {
    auto *b = static_cast<char *>(p);
    while (n > 0) {
      ssize_t k = read(fd, b, n);
      if (k <= 0) return false;
      b += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }

  // The child: answers until the benchmark closes its end, then leaves
  // without running the parent's destructors (the working directory is the
  // parent's to remove).
  [[noreturn]] static void serve(const Options &o, Workdir &w, int in,
                                 int out) {
    InputPlugin *ip = warm_plugin(o, w);
    for (char what; read(in, &what, 1) == 1;) {
      Reply r;
      if (what == 'p') r.claim = plugin_claim(ip, w);
      if (what == 'd') r.claim = timed_direct_claim(w);
      if (what == 'f') r.fork_ns = fork_blocked();
      r.resident = resident_mib();
      if (write(out, &r, sizeof r) != sizeof r) break;
    }
    _exit(0);
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

struct Samples {
  std::vector<double> plugin, direct;           // ns per claim
  std::vector<double> blocked, direct_blocked;  // ns per spawn call
  std::vector<double> fork;                     // ns per fork()
  long resident = 0;

  void add(const Claim &c, bool by_plugin) {
    (by_plugin ? plugin : direct).push_back(c.ns);
    auto &b = by_plugin ? blocked : direct_blocked;
    b.insert(b.end(), c.blocked, c.blocked + c.spawns);
  }
};

// Per pair of samples taken side by side, a over b.
std::vector<double> pair_ratios(const std::vector<double> &a,
                                const std::vector<double> &b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    r.push_back(a[i] / b[i]);
  return r;
}

}  // namespace

std::vector<Row> claim_figures(const Options &o) {
  const int n = o.quick ? 10 : 400;
  const size_t big = o.quick ? size_t{64} << 20 : size_t{2} << 30;
  const std::string big_name = o.quick ? "64 MiB" : "2 GiB";

  Players players;
  for (int i = 1; i <= refusers; i++)
    players.push_back({"refuse" + std::to_string(i), "refuse"});
  Workdir w(players);

  SmallHost small_host(o, w);  // forked now, while this process is small
  Samples small, big_host;
  {
    Ballast heap(big);
    IdleThreads idle(4);
    InputPlugin *ip = warm_plugin(o, w);
    big_host.resident = resident_mib();
    for (int i = 0; i < 20; i++) {
      big_host.fork.push_back(fork_blocked());
      Reply r = small_host.ask('f');
      small.fork.push_back(r.fork_ns);
      small.resident = r.resident;
    }
    // Four claims a round, their order turning from round to round.
    for (int i = 0; i < n; i++) {
      for (int k = 0; k < 4; k++) {
        switch ((i + k) % 4) {
          case 0:
            big_host.add(plugin_claim(ip, w), true);
            break;
          case 1:
            small.add(small_host.ask('p').claim, true);
            break;
          case 2:
            big_host.add(timed_direct_claim(w), false);
            break;
          case 3:
            small.add(small_host.ask('d').claim, false);
            break;
        }
      }
    }
  }

  double t_small = median(small.plugin), t_big = median(big_host.plugin);
  std::vector<Row> rows;

  Row size;
  size.figure = "claim cost vs host size";
  size.measured = fmt("%s host: %.3f ms (RSS %ld MiB, 5 threads)",
                      big_name.c_str(), t_big / 1e6, big_host.resident);
  size.anchor =
      fmt("small host: %.3f ms (RSS %ld MiB)", t_small / 1e6, small.resident);
  // Each big host's claim against the small host's beside it.
  std::vector<double> size_ratios = pair_ratios(big_host.plugin, small.plugin);
  double ratio = median(size_ratios);
  size.value = fmt("x %.3f (ratio of medians %.3f)", ratio, t_big / t_small);
  size.goal = "<= 1.20";
  size.met = ratio <= 1.2;
  rows.push_back(size);

  // The typical call is the figure; the tail is the machine's, and shows
  // as much in the direct spawns of the same run.
  Row blocked;
  blocked.figure = "  host thread blocked in spawn";
  auto p = [](const std::vector<double> &v, double q) {
    return percentile(v, q) / 1e3;
  };
  blocked.measured =
      fmt("p50 %.0f / p99 %.0f us; %s host %.0f / %.0f us",
          p(small.blocked, 50), p(small.blocked, 99), big_name.c_str(),
          p(big_host.blocked, 50), p(big_host.blocked, 99));
  blocked.anchor =
      fmt("posix_spawn p50 %.0f / p99 %.0f us, %s host %.0f / %.0f us; fork() "
          "%.0f us, %s host %.0f us",
          p(small.direct_blocked, 50), p(small.direct_blocked, 99),
          big_name.c_str(), p(big_host.direct_blocked, 50),
          p(big_host.direct_blocked, 99), median(small.fork) / 1e3,
          big_name.c_str(), median(big_host.fork) / 1e3);
  double worst = std::max(p(small.blocked, 50), p(big_host.blocked, 50));
  blocked.value = fmt("p50 %.3f ms", worst / 1e3);
  blocked.goal = "<= 0.2 ms";
  blocked.met = worst <= 200;
  blocked.met_vs_anchor =
      p(small.blocked, 50) <= 1.15 * p(small.direct_blocked, 50) &&
      p(big_host.blocked, 50) <= 1.15 * p(big_host.direct_blocked, 50);
  rows.push_back(blocked);

  Row over;
  over.figure = "claim overhead";
  over.measured = fmt("is_our_file %.3f ms", t_small / 1e6);
  over.anchor = fmt("5 x posix_spawn %.3f ms", median(small.direct) / 1e6);
  // Each claim against the direct run beside it.
  double r0 = median(pair_ratios(small.plugin, small.direct));
  over.value = fmt("x %.3f (%s host: x %.3f)", r0, big_name.c_str(),
                   median(pair_ratios(big_host.plugin, big_host.direct)));
  over.goal = "<= 1.15";
  over.met = r0 <= 1.15;
  rows.push_back(over);
  return rows;
}

}  // namespace vbench
