// The benchmark's own posix_spawn and posix_spawnp.  The executable exports
// them, and an executable's symbols come first in the lookup scope of every
// library it loads, the plugin's copies included: so each spawn the plugin
// makes lands here, is passed on to the C library's, and is timed.  That
// time is what the calling (host) thread spends blocked in the call: the
// child runs on the parent's memory until it has executed its program.
#include <dlfcn.h>
#include <spawn.h>

#include "bench/bench.h"

namespace vbench {
namespace {

SpawnTimes times;
std::vector<double> *sink;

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
void record_spawns(std::vector<double> *to) { sink = to; }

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
