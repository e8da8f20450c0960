// Players that misbehave, each run through the real plugin: the host's
// calls all return, stop ends the playback, and nothing of the player and
// nothing of the plugin's is left behind.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "tests/hardening/hardening.h"

namespace {

using namespace vhard;

// How long the test lets the player go before it stops it.
enum class Run {
  to_end,      // until get_time reports the end of the song
  for_a_while  // a short, varying time, while the song is still on
};

// What the plugin leaves running after stop.
enum class Leftover {
  nothing,
  // The player ended by itself before stop, and a process that it started
  // in its group lives on: the plugin kills a group only while its leader
  // runs, so that it never signals a group id that may have been reused.
  group_member,
  // A process that the player moved into a session of its own (setsid) has
  // left the group, so the group kill can't reach it; no process-group
  // based cleanup can.  It records its pid in escaped.pid.
  escaped,
};

struct Hostile {
  const char *name;
  const char *claim;  // sh answering the claim query
  const char *play;   // sh run by the play launch
  bool claimed;
  Run run;
  long bytes;  // bytes the output must receive; -1: any
  Leftover leftover;
  const char *claim_says = "";  // text the claim query must print
  bool drop_exec = false;       // chmod -x the player between claim and play
};

const Hostile hostile[] = {
    {"FloodsWithoutEnd", "exit 0", "exec cat /dev/zero", true, Run::for_a_while,
     -1, Leftover::nothing},
    {"OddByteCount", "exit 0", "head -c 4097 /dev/zero", true, Run::to_end,
     4097, Leftover::nothing},
    {"ClosesStdoutAndRuns", "exit 0", "exec 1>&-\nwhile :; do sleep 1; done",
     true, Run::to_end, 0, Leftover::nothing},
    {"IgnoresSigpipeAndWrites", "exit 0",
     "trap '' PIPE\nwhile :; do printf 0123456789; done 2>/dev/null", true,
     Run::for_a_while, -1, Leftover::nothing},
    {"ForksWritersAndExits", "exit 0",
     "cat /dev/zero &\ncat /dev/zero &\nexit 0", true, Run::for_a_while, -1,
     Leftover::nothing},
    {"ForksSleepersAndKeepsWriting", "exit 0",
     "sleep 1000 &\nsleep 1000 &\n"
     "trap '' PIPE\nwhile :; do printf 0123456789; done 2>/dev/null",
     true, Run::for_a_while, -1, Leftover::nothing},
    {"ForksSleeperAndExits", "exit 0", "sleep 1000 >/dev/null &\nexit 0", true,
     Run::to_end, 0, Leftover::group_member},
    {"MovesChildToNewSession", "exit 0",
     "setsid sh -c 'echo $$ > escaped.pid.new && mv escaped.pid.new "
     "escaped.pid; exec sleep 1000' &\n"
     "trap '' PIPE\nwhile :; do printf 0123456789; done 2>/dev/null",
     true, Run::for_a_while, -1, Leftover::escaped},
    {"CrashesMidStream", "exit 0", "head -c 5000 /dev/zero\nkill -SEGV $$",
     true, Run::to_end, 5000, Leftover::nothing},
    {"ExitsAtOnce", "exit 0", "exit 0", true, Run::to_end, 0,
     Leftover::nothing},
    {"StopsItselfMidStream", "exit 0", "head -c 4096 /dev/zero\nkill -STOP $$",
     true, Run::for_a_while, 4096, Leftover::nothing},
    {"SleepsWithoutWriting", "exit 0", "sleep 1000", true, Run::for_a_while, 0,
     Leftover::nothing},
    {"PrintsWhileClaiming", "echo claim-chatter\nexit 0", "exit 0", true,
     Run::to_end, 0, Leftover::nothing, "claim-chatter"},
    {"PrintsWhileRefusing", "echo claim-chatter\nexit 3", "exit 0", false,
     Run::to_end, 0, Leftover::nothing, "claim-chatter"},
    {"KilledWhileClaiming", "kill -KILL $$", "exit 0", false, Run::to_end, 0,
     Leftover::nothing},
    {"CrashesWhileClaiming", "kill -SEGV $$", "exit 0", false, Run::to_end, 0,
     Leftover::nothing},
    {"LosesExecuteBitAfterClaim", "exit 0", "exit 0", true, Run::to_end, 0,
     Leftover::nothing, "", true},
};

void PrintTo(const Hostile &h, std::ostream *os) { *os << h.name; }

// Standard output of this process, sent to a file while it lives.
class CapturedStdout {
 public:
  explicit CapturedStdout(const std::string &file) {
    fflush(stdout);
    saved_ = dup(1);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(fd, 1);
    close(fd);
  }
  ~CapturedStdout() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

class HostilePlayer : public vtest::PluginTest,
                      public ::testing::WithParamInterface<Hostile> {
 protected:
  void SetUp() override {
    vtest::PluginTest::SetUp();
    // A crashing player must not leave a core file anywhere.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
};

TEST_P(HostilePlayer, HostSurvivesAndNothingIsLeft) {
  const Hostile &c = GetParam();
  std::string player = add_player("hostile", player_script(c.claim, c.play));
  ASSERT_TRUE(load());
  std::string song = path("song.hst");
  vtest::write_file(song, "not really audio\n");
  const Resources before = resources();

  int claimed;
  {
    CapturedStdout capture(path("claim.out"));
    claimed = bounded_value("is_our_file",
                            [&] { return ip->is_our_file(song.data()); });
  }
  EXPECT_EQ(claimed, c.claimed ? 1 : 0);
  EXPECT_NE(vtest::read_file(path("claim.out")).find(c.claim_says),
            std::string::npos);
  if (c.drop_exec) {
    ASSERT_EQ(chmod(player.c_str(), 0644), 0);
  }

  bounded("play_file", [&] { ip->play_file(song.data()); });
  std::optional<pid_t> pgid;
  if (c.claimed && !c.drop_exec) {
    pgid = read_pid("play.pid");
    ASSERT_TRUE(pgid) << "the player never started";
    watch_group(*pgid);
  }

  if (c.run == Run::to_end) {
    EXPECT_TRUE(wait_for_end(ip)) << "the song never ended";
  } else {
    // What the player writes before it turns hostile arrives first.
    EXPECT_TRUE(out.wait_until(
        [&](const auto &calls) {
          long n = 0;
          for (auto &call : calls)
            if (call.name == "write_audio") n += call.args[0];
          return n >= c.bytes;
        },
        20s));
    std::random_device seed;
    unsigned ms = 50 + seed() % 250;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    EXPECT_GE(bounded_value("get_time", [&] { return ip->get_time(); }), 0)
        << "the song ended by itself after " << ms << " ms";
  }
  bounded("stop", [&] { ip->stop(); });
  bounded("second stop", [&] { ip->stop(); });
  // An empty or failed stream is the end of a song, never a failed start.
  EXPECT_EQ(bounded_value("get_time", [&] { return ip->get_time(); }), -1);
  if (c.bytes >= 0) {
    EXPECT_EQ(static_cast<long>(out.written_bytes().size()), c.bytes);
  }
  if (!c.claimed || c.drop_exec) {
    EXPECT_FALSE(vtest::exists("play.pid")) << "a player was started";
  }

  if (pgid) {
    std::optional<pid_t> escaped;
    if (c.leftover == Leftover::escaped) escaped = read_pid("escaped.pid");
    // An orphan that is meant to live on must still be there after a while.
    const bool orphan = c.leftover == Leftover::group_member;
    std::vector<pid_t> left = wait_group_empty(*pgid, orphan ? 1s : 10s);
    if (orphan) {
      EXPECT_FALSE(left.empty()) << "the player's orphan should live on";
      kill(-*pgid, SIGKILL);
      left = wait_group_empty(*pgid);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes left in group "
                              << *pgid << ", first " << left[0];
    if (c.leftover == Leftover::escaped) {
      ASSERT_TRUE(escaped) << "the escaping child never started";
      EXPECT_TRUE(vtest::process_alive(*escaped));
      EXPECT_NE(group_of(*escaped), *pgid);
      kill(*escaped, SIGKILL);
    }
  }
  Resources after = wait_for_resources(before);
  EXPECT_EQ(after, before) << "before: " << describe(before)
                           << "; after: " << describe(after);
}

INSTANTIATE_TEST_SUITE_P(Players, HostilePlayer, ::testing::ValuesIn(hostile),
                         [](const auto &info) { return info.param.name; });

}  // namespace
