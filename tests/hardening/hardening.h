// Tools for the hardening tests: a watchdog that turns a hung call into a
// clear failure, snapshots of what the host process holds, and a look at
// the process groups that players leave behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugin/host_records.h"
#include "tests/support/fixture.h"

namespace vhard {

using namespace std::chrono_literals;

// The bound on one call of the plugin.  Far above anything a working call
// needs, also under the sanitizers; a call that takes longer hangs.
constexpr std::chrono::seconds call_bound = 30s;

// Runs fn in the calling thread.  Should it not return within limit, the
// watchdog prints what hung, kills the process group of the last player it
// was told about, and aborts the test program: a hung host thread can't be
// recovered from.
void bounded(const std::string &what, const std::function<void()> &fn,
             std::chrono::seconds limit = call_bound);
template <class F>
auto bounded_value(const std::string &what, F fn) {
  decltype(fn()) r{};
  bounded(what, [&] { r = fn(); });
  return r;
}
// The player group that the watchdog kills before it aborts.
void watch_group(pid_t pgid);

// What the host process holds right now.
struct Resources {
  int fds = 0;
  int threads = 0;
  int children = 0;
  bool operator==(const Resources &) const = default;
};
Resources resources();
std::string describe(const Resources &r);
// Polls until the process holds what it held at `before`; the last
// snapshot when the time runs out.
Resources wait_for_resources(const Resources &before,
                             std::chrono::milliseconds timeout = 10s);

// Resident memory of this process in KiB (VmRSS).
long resident_kib();

// Live (not zombie) processes in process group pgid.
std::vector<pid_t> group_members(pid_t pgid);
// Polls until group pgid has no live member; the members left otherwise.
std::vector<pid_t> wait_group_empty(pid_t pgid,
                                    std::chrono::milliseconds timeout = 10s);
// The process group of pid, or -1 when it is gone.
pid_t group_of(pid_t pid);

// Waits for a pid file that a player writes (echo $$ > f.new; mv f.new f).
std::optional<pid_t> read_pid(const std::string &file,
                              std::chrono::milliseconds timeout = 10s);

// The standard preamble of a hostile player: answers the claim query with
// claim, and in the play launch records its pid in play.pid, then runs play.
std::string player_script(const std::string &claim, const std::string &play);

// Polls get_time (each call bounded) until the song has ended (-1).
bool wait_for_end(InputPlugin *ip, std::chrono::milliseconds timeout = 20s);

}  // namespace vhard
