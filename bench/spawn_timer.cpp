// The benchmark's own posix_spawn and posix_spawnp, and its own __clone.
// The executable exports them, and an executable's symbols come first in
// the lookup scope of every library it loads, the plugin's copies included:
// so each call lands here, is passed on to the C library's, and is timed.
//
// posix_spawn (the benchmark's anchors): the time the calling thread is
// blocked in the call, as the child runs on the parent's memory until it
// has executed its program.  The plugin starts each child through two
// clones: the host thread's, of a keeper, and the keeper's, of the child
// (CLONE_VFORK: it returns once the program runs).  The host thread waits
// from its clone until the keeper's returns, and a few microseconds more
// for the keeper to wake it; the figure is the time from the one to the
// other.
#include <dlfcn.h>
#include <sched.h>
#include <spawn.h>
#include <stdarg.h>

#include <algorithm>

#include "bench/bench.h"

namespace vbench {
namespace {

SpawnTimes times;
std::vector<double> *sink;

// Written by the keeper, which runs on the host's memory: no allocation
// there, the samples wait here until record_spawns hands them on.
std::atomic<int64_t> keeper_started_at{0};
std::atomic<bool> keeper_recording{false};
constexpr int max_pending = 64;
double pending[max_pending];
std::atomic<int> pending_count{0};

using spawn_fn = int (*)(pid_t *, const char *,
                         const posix_spawn_file_actions_t *,
                         const posix_spawnattr_t *, char *const[],
                         char *const[]);

spawn_fn next(const char *name) {
  return reinterpret_cast<spawn_fn>(dlsym(RTLD_NEXT, name));
}

int timed(spawn_fn real, pid_t *pid, const char *path,
          const posix_spawn_file_actions_t *actions,
          const posix_spawnattr_t *attr, char *const argv[],
          char *const envp[]) {
  int64_t t0 = now_ns();
  int r = real(pid, path, actions, attr, argv, envp);
  int64_t t1 = now_ns();
  times.calls++;
  if (sink) sink->push_back(static_cast<double>(t1 - t0));
  return r;
}

}  // namespace

SpawnTimes &spawn_times() { return times; }
void record_spawns(std::vector<double> *to) {
  if (sink) {
    int n = std::min(pending_count.load(), max_pending);
    sink->insert(sink->end(), pending, pending + n);
  }
  pending_count = 0;
  keeper_recording = to != nullptr;
  sink = to;
}

}  // namespace vbench

// Any thread; only the host thread records.
extern "C" int posix_spawn(pid_t *__restrict pid, const char *__restrict path,
                           const posix_spawn_file_actions_t *actions,
                           const posix_spawnattr_t *__restrict attr,
                           char *const argv[], char *const envp[]) {
  static vbench::spawn_fn real = vbench::next("posix_spawn");
  return vbench::timed(real, pid, path, actions, attr, argv, envp);
}

extern "C" int posix_spawnp(pid_t *__restrict pid, const char *__restrict file,
                            const posix_spawn_file_actions_t *actions,
                            const posix_spawnattr_t *__restrict attr,
                            char *const argv[], char *const envp[]) {
  static vbench::spawn_fn real = vbench::next("posix_spawnp");
  return vbench::timed(real, pid, file, actions, attr, argv, envp);
}

using clone_fn = int (*)(int (*)(void *), void *, int, void *, ...);

// Host thread (the keeper's start) and keeper (the child's start).
extern "C" int __clone(int (*fn)(void *), void *stack, int flags, void *arg,
                       ...) {
  static clone_fn real =
      reinterpret_cast<clone_fn>(dlsym(RTLD_NEXT, "__clone"));
  va_list ap;
  va_start(ap, arg);
  pid_t *ptid = va_arg(ap, pid_t *);
  void *tls = va_arg(ap, void *);
  pid_t *ctid = va_arg(ap, pid_t *);
  va_end(ap);
  if (!(flags & CLONE_VFORK)) {
    vbench::times.calls++;
    vbench::keeper_started_at = vbench::now_ns();
    return real(fn, stack, flags, arg, ptid, tls, ctid);
  }
  int r = real(fn, stack, flags, arg, ptid, tls, ctid);
  int64_t t1 = vbench::now_ns();
  if (vbench::keeper_recording) {
    int i = vbench::pending_count.fetch_add(1);
    if (i < vbench::max_pending)
      vbench::pending[i] =
          static_cast<double>(t1 - vbench::keeper_started_at.load());
  }
  return r;
}
