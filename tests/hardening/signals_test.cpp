// The plugin in hosts with unusual signal setups: ignored or caught
// signals, signals blocked in the calling thread.  Children must start
// with default dispositions and an empty mask, and nothing the plugin does
// may signal the host's own process group.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/hardening/hardening.h"

extern "C" char **environ;

namespace {

using namespace vhard;

// The process's dispositions and the calling thread's mask, put back when
// the test ends.
class SavedSignals {
 public:
  SavedSignals() {
    for (int sig = 1; sig < NSIG; sig++)
      sigaction(sig, nullptr, &actions_[sig]);
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
  }
  ~SavedSignals() {
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    for (int sig = 1; sig < NSIG; sig++)
      if (sig != SIGKILL && sig != SIGSTOP)
        sigaction(sig, &actions_[sig], nullptr);
  }

 private:
  std::array<struct sigaction, NSIG> actions_{};
  sigset_t mask_;
};

void ignore(std::initializer_list<int> sigs) {
  for (int sig : sigs) signal(sig, SIG_IGN);
}

void on_signal(int) {}

// Each way a host may have set up its signals.
struct HostSignals {
  const char *name;
  void (*apply)();
};

const HostSignals host_signals[] = {
    {"Defaults", [] {}},
    {"IgnoresSigpipe", [] { ignore({SIGPIPE}); }},
    {"IgnoresTerminalSignals",
     [] {
       ignore({SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU});
     }},
    {"BlocksSignalsInCallingThread",
     [] {
       sigset_t set;
       sigfillset(&set);
       // Faults must still reach the sanitizers.
       for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
         sigdelset(&set, sig);
       pthread_sigmask(SIG_BLOCK, &set, nullptr);
     }},
    {"CatchesSigchldWithoutRestart",
     [] {
       // Every child's end then interrupts whatever system call the
       // plugin's threads are in.
       struct sigaction sa {};
       sa.sa_handler = on_signal;
       sigemptyset(&sa.sa_mask);
       sigaction(SIGCHLD, &sa, nullptr);
     }},
    {"CatchesSigpipe",
     [] {
       struct sigaction sa {};
       sa.sa_handler = on_signal;
       sigemptyset(&sa.sa_mask);
       sigaction(SIGPIPE, &sa, nullptr);
     }},
};

void PrintTo(const HostSignals &h, std::ostream *os) { *os << h.name; }

// The SigBlk and SigIgn masks of a /proc/<pid>/status excerpt.
std::vector<std::string> nonzero_masks(const std::string &status) {
  std::vector<std::string> bad;
  std::istringstream in(status);
  int seen = 0;
  for (std::string line; std::getline(in, line);) {
    seen++;
    if (line.find_first_not_of(
            "0", line.find_first_of("0123456789abcdef", line.find(':'))) !=
        std::string::npos)
      bad.push_back(line);
  }
  if (seen != 2) bad.push_back("masks missing in: " + status);
  return bad;
}

class HostSignalSetup : public vtest::PluginTest,
                        public ::testing::WithParamInterface<HostSignals> {};

// The writer runs in a session of its own, so that the status it ends with
// is recorded even when the plugin kills the player's group: after stop it
// must die of SIGPIPE (status 141), as it does under a default disposition;
// had it inherited an ignored SIGPIPE it would exit 1 on the broken pipe.
TEST_P(HostSignalSetup, ChildrenStartClean) {
  SavedSignals saved;
  // Read with builtins only: the shell blocks every signal while it waits
  // for a child, so a child of it would see the wrong mask.
  const std::string masks =
      "while read -r k v; do case $k in SigBlk:|SigIgn:) echo \"$k $v\" ;; "
      "esac; done < /proc/$$/status";
  add_player(
      "writer",
      "case \"$1\" in\n"
      "isOurFile) " +
          masks +
          " > claim.sigs; exit 0 ;;\n"
          "play) " +
          masks +
          " > play.sigs.new && mv play.sigs.new play.sigs\n"
          "echo $$ > play.pid.new && mv play.pid.new play.pid\n"
          "setsid sh -c 'yes; echo $? > status.new; mv status.new status' &\n"
          "wait ;;\n"
          "esac");
  ASSERT_TRUE(load());
  std::string song = path("song.hst");
  vtest::write_file(song, "text\n");
  GetParam().apply();
  const Resources before = resources();

  EXPECT_EQ(bounded_value("is_our_file",
                          [&] { return ip->is_our_file(song.data()); }),
            1);
  bounded("play_file", [&] { ip->play_file(song.data()); });
  auto pgid = read_pid("play.pid");
  ASSERT_TRUE(pgid);
  watch_group(*pgid);
  EXPECT_TRUE(out.wait_until(
      [](const auto &calls) {
        for (auto &c : calls)
          if (c.name == "write_audio" && !c.bytes.empty()) return true;
        return false;
      },
      20s))
      << "no audio";
  bounded("stop", [&] { ip->stop(); });

  EXPECT_EQ(out.written_bytes().substr(0, 4), "y\ny\n");
  EXPECT_EQ(nonzero_masks(vtest::read_file("claim.sigs")),
            std::vector<std::string>{});
  ASSERT_TRUE(vtest::wait_for_file("play.sigs"));
  EXPECT_EQ(nonzero_masks(vtest::read_file("play.sigs")),
            std::vector<std::string>{});
  ASSERT_TRUE(vtest::wait_for_file("status")) << "the writer never ended";
  EXPECT_EQ(vtest::read_file("status"), "141\n");
  EXPECT_EQ(wait_group_empty(*pgid), std::vector<pid_t>{});
  Resources after = wait_for_resources(before);
  EXPECT_EQ(after, before) << describe(before) << " / " << describe(after);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostSignalSetup,
                         ::testing::ValuesIn(host_signals),
                         [](const auto &info) { return info.param.name; });

// Players for the stop paths, chosen by the song's extension.
const char *by_extension =
    "case \"$1\" in\n"
    "isOurFile) case \"$2\" in *.no) exit 1 ;; esac; exit 0 ;;\n"
    "play) echo $$ > play.pid.new && mv play.pid.new play.pid\n"
    "case \"$2\" in\n"
    "*.end) head -c 3000 /dev/zero ;;\n"
    "*.run) trap '' PIPE; while :; do printf x; done 2>/dev/null ;;\n"
    "*.fork) cat /dev/zero & exit 0 ;;\n"
    "esac ;;\n"
    "esac";

class StopPaths : public vtest::PluginTest {
 protected:
  void SetUp() override {
    vtest::PluginTest::SetUp();
    add_player("player", by_extension);
    ASSERT_TRUE(load());
    for (const char *ext : {"end", "run", "fork", "new"})
      vtest::write_file(song(ext), "text\n");
    // Content of another type, which no claim of the others covers.
    vtest::write_file(song("no"), "#!/bin/sh\nexit 0\n");
  }
  std::string song(const std::string &ext) { return path("song." + ext); }
  int claim(const std::string &ext) {
    std::string s = song(ext);
    return bounded_value("is_our_file",
                         [&] { return ip->is_our_file(s.data()); });
  }
  void play(const std::string &ext) {
    unlink("play.pid");
    std::string s = song(ext);
    bounded("play_file", [&] { ip->play_file(s.data()); });
  }
  int time() {
    return bounded_value("get_time", [&] { return ip->get_time(); });
  }
  void stop() {
    bounded("stop", [&] { ip->stop(); });
  }
};

// Hosts that reap children of their own accord: a SIGCHLD handler that
// reaps any child (as the player's song-change plugin installs), SIGCHLD
// ignored (the kernel reaps), a thread that keeps reaping.  Each must get
// what a plain host gets: the same claims, the same MIME mode, whole songs,
// stop within its bound and nothing left behind.
void reap_any(int) {
  int saved = errno;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

struct ReapingHost {
  const char *name;
  void (*apply)();
  bool reaping_thread;
};

const ReapingHost reaping_hosts[] = {
    {"Plain", [] {}, false},
    {"ReapsInItsSigchldHandler",
     [] {
       struct sigaction sa {};
       sa.sa_handler = reap_any;
       sa.sa_flags = SA_RESTART;
       sigemptyset(&sa.sa_mask);
       sigaction(SIGCHLD, &sa, nullptr);
     },
     false},
    {"IgnoresSigchld", [] { signal(SIGCHLD, SIG_IGN); }, false},
    {"ReapsInAThread", [] {}, true},
};

void PrintTo(const ReapingHost &h, std::ostream *os) { *os << h.name; }

// Reaps any child of the process, every few hundred microseconds.
class ReapingThread {
 public:
  ReapingThread() {
    thread_ = std::thread([this] {
      while (!done_) {
        waitpid(-1, nullptr, WNOHANG);
        usleep(200);
      }
    });
  }
  ~ReapingThread() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class ReapingHostTest : public vtest::PluginTest,
                        public ::testing::WithParamInterface<ReapingHost> {
 protected:
  void SetUp() override {
    vtest::PluginTest::SetUp();
    fake_file_tool(0);
    add_player(
        "player",
        "case \"$1\" in\n"
        "isOurFile) case \"$2\" in *.no*) exit 1 ;; esac; exit 0 ;;\n"
        "play) echo $$ > play.pid.new && mv play.pid.new play.pid\n"
        "case \"$2\" in\n"
        "*.end) head -c 3000 /dev/zero ;;\n"
        "*.run) trap '' PIPE; while :; do printf x; done 2>/dev/null ;;\n"
        "esac ;;\n"
        "esac");
  }
  // A file of a new extension and a content (so a type key) of its own.
  std::string song(const std::string &name) {
    vtest::write_file(path(name), name + "\n");
    return path(name);
  }
  int claim(std::string s) {
    return bounded_value("is_our_file",
                         [&] { return ip->is_our_file(s.data()); });
  }
  void play(std::string s) {
    unlink("play.pid");
    out.reset();
    bounded("play_file", [&] { ip->play_file(s.data()); });
  }
};

TEST_P(ReapingHostTest, GetsWhatAPlainHostGets) {
  SavedSignals saved;
  ASSERT_TRUE(load());
  GetParam().apply();
  std::optional<ReapingThread> reaper;
  if (GetParam().reaping_thread) reaper.emplace();
  const Resources before = resources();

  // Claims and refusals, the first of them with the MIME test before it.
  constexpr int rounds = 40;
  int claimed = 0, refused = 0;
  for (int i = 0; i < rounds; i++) {
    claimed += claim(song("a" + std::to_string(i) + ".c" + std::to_string(i)));
    refused +=
        !claim(song("b" + std::to_string(i) + ".no" + std::to_string(i)));
  }
  EXPECT_EQ(claimed, rounds);
  EXPECT_EQ(refused, rounds);
  auto calls = file_tool_calls();
  ASSERT_EQ(calls.size(), 2u * rounds + 1);
  EXPECT_EQ(calls[0], "-i /dev/zero");
  for (size_t i = 1; i < calls.size(); i++)
    EXPECT_EQ(calls[i].rfind("-biL ", 0), 0u) << calls[i];

  // Songs played whole, each reaped by stop.
  std::string end = song("s.end");
  for (int i = 0; i < 5; i++) {
    play(end);
    EXPECT_TRUE(wait_for_end(ip));
    bounded("stop", [&] { ip->stop(); });
    EXPECT_EQ(out.written_bytes().size(), 3000u);
  }

  // A player that goes on after its pipe is closed: stop kills it, within
  // its bound (10 ms and a poll of the pump; far more is allowed here).
  play(song("s.run"));
  auto pgid = read_pid("play.pid");
  ASSERT_TRUE(pgid);
  watch_group(*pgid);
  auto t0 = std::chrono::steady_clock::now();
  bounded("stop", [&] { ip->stop(); });
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(group_members(*pgid), std::vector<pid_t>{});

  Resources after = wait_for_resources(before);
  EXPECT_EQ(after, before) << describe(before) << " / " << describe(after);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ReapingHostTest,
                         ::testing::ValuesIn(reaping_hosts),
                         [](const auto &info) { return info.param.name; });

// A process in the host's own group that notes every signal it gets.
class Sentinel {
 public:
  explicit Sentinel(const std::string &log) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char *argv[] = {const_cast<char *>(VELL_SENTINEL), nullptr};
    if (posix_spawn(&pid_, VELL_SENTINEL, &fa, nullptr, argv, environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    stdin_ = fds[1];
  }
  ~Sentinel() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    finish();
  }
  bool started() const { return pid_ > 0; }
  // Lets it exit; its wait status.
  int finish() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    int st = -1;
    if (pid_ > 0 && waitpid(pid_, &st, 0) == pid_) pid_ = -1;
    return st;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

TEST_F(StopPaths, NoSignalReachesTheHostsGroup) {
  Sentinel sentinel(path("sentinel.log"));
  ASSERT_TRUE(sentinel.started());
  auto ready = [&] { return vtest::read_file("sentinel.log") == "ready\n"; };
  for (int i = 0; i < 1000 && !ready(); i++) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ready());
  for (const char *ext : {"end", "run", "fork"}) ASSERT_EQ(claim(ext), 1);
  ASSERT_EQ(claim("no"), 0);
  const Resources before = resources();

  stop();  // nothing plays
  stop();

  out.open_result = 0;  // a failed start
  play("end");
  EXPECT_EQ(time(), -2);
  stop();
  out.open_result = 1;

  play("no");  // nobody's file
  EXPECT_EQ(time(), -1);
  stop();

  play("end");  // the player ends by itself
  EXPECT_TRUE(wait_for_end(ip));
  stop();

  play("run");  // the player outlives the broken pipe: its group is killed
  ASSERT_TRUE(read_pid("play.pid"));
  std::this_thread::sleep_for(50ms);
  stop();

  play("fork");  // the player has gone, its child writes on
  ASSERT_TRUE(read_pid("play.pid"));
  std::this_thread::sleep_for(50ms);
  stop();

  ASSERT_EQ(chmod("players/player", 0644), 0);  // the program can't run
  play("end");
  EXPECT_TRUE(wait_for_end(ip));
  stop();
  EXPECT_EQ(time(), -1);

  EXPECT_EQ(wait_for_resources(before), before);
  int st = sentinel.finish();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "wait status " << st;
  EXPECT_EQ(vtest::read_file("sentinel.log"), "ready\n");
}

// A keeper killed from outside takes the player's group with it: the
// player goes to another parent, may end and be reaped there, and its pid
// go to another process.  stop sends nothing to a group it can't show to be
// still the plugin's.
TEST_F(StopPaths, NoSignalToTheGroupOfAKilledKeeper) {
  ASSERT_EQ(claim("run"), 1);
  play("run");
  auto pid = read_pid("play.pid");
  ASSERT_TRUE(pid);
  pid_t keeper = vtest::parent_of(*pid);
  ASSERT_NE(keeper, getpid());
  ASSERT_EQ(kill(keeper, SIGKILL), 0);
  for (int i = 0; i < 1000 && vtest::parent_of(*pid) == keeper; i++)
    std::this_thread::sleep_for(10ms);
  ASSERT_NE(vtest::parent_of(*pid), keeper);
  stop();
  // A SIGKILL takes a moment to arrive.
  for (int i = 0; i < 50 && vtest::process_alive(*pid); i++)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(vtest::process_alive(*pid))
      << "stop killed a group that was no longer the plugin's";
  kill(-*pid, SIGKILL);
}

}  // namespace
