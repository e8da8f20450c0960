// Stop: always returns, kills only a player that is still running, and
// leaves nothing behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/playback/playback_fixture.h"

namespace {

using namespace std::chrono_literals;
using vtest::PlaybackTest;

pid_t read_pid(const std::string &file) {
  EXPECT_TRUE(vtest::wait_for_file(file));
  std::this_thread::sleep_for(20ms);  // let the writer finish the line
  return static_cast<pid_t>(std::stol("0" + vtest::read_file(file)));
}

// How long stop takes, in milliseconds.
long timed_stop(InputPlugin *ip) {
  auto t0 = std::chrono::steady_clock::now();
  ip->stop();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - t0)
      .count();
}

TEST_F(PlaybackTest, StopWhenIdleDoesNothing) {
  load_recording_player();
  ip->stop();
  ip->stop();
  EXPECT_TRUE(out.calls().empty());
}

TEST_F(PlaybackTest, StopTwiceIsHarmless) {
  setenv("RECORD_PLAY_BYTES", "3072", 1);
  load_recording_player();
  play(path("song.raw"));
  ASSERT_TRUE(wait_end());
  ip->stop();
  ip->stop();
  EXPECT_EQ(out.calls_named("close_audio").size(), 1u);
  EXPECT_EQ(vtest::child_count(), 0);
}

// The player ended by itself: nothing is signalled, so what it left in its
// group lives on.
TEST_F(PlaybackTest, StopAfterThePlayerEndedSendsNoSignal) {
  add_player("p",
             "[ \"$1\" = play ] || exit 0\n"
             "sleep 30 </dev/null >/dev/null 2>&1 &\n"
             "echo $! > left.pid\n"
             "head -c 3000 /dev/zero");
  ASSERT_TRUE(load());
  play(path("song.raw"));
  ASSERT_TRUE(wait_end());
  pid_t left = read_pid("left.pid");
  ip->stop();
  EXPECT_TRUE(vtest::process_alive(left));
  kill(left, SIGKILL);
}

struct StuckCase {
  const char *name;
  const char *body;  // the play mode of the player; it writes its pid first
  int free_bytes;    // what the output has room for
  // Still running after the close, the player is killed with its group.
  // One that ends on the broken pipe normally does so within the 10 ms stop
  // gives it, and then its group is left alone; on a loaded machine it may
  // still be running then: either outcome is right.
  bool group_killed;
};

class StuckPlayerTest : public PlaybackTest,
                        public ::testing::WithParamInterface<StuckCase> {};

// Whatever the player does, stop returns and the player is gone and
// reaped, with no descriptor or thread left.
TEST_P(StuckPlayerTest, StopReturnsAndKillsTheGroup) {
  const StuckCase &c = GetParam();
  add_player("p", std::string("[ \"$1\" = play ] || exit 0\n"
                              "echo $$ > player.pid\n"
                              "sleep 60 </dev/null >/dev/null 2>&1 &\n"
                              "echo $! > helper.pid\n") +
                      c.body);
  ASSERT_TRUE(load());
  int fds = vtest::open_fds(), threads = vtest::thread_count();
  out.free_bytes = c.free_bytes;
  play(path("song.raw"));
  pid_t player = read_pid("player.pid"), helper = read_pid("helper.pid");
  std::this_thread::sleep_for(50ms);
  EXPECT_LT(timed_stop(ip), 2000);
  EXPECT_TRUE(vtest::gone_within(player, 2s));
  if (c.group_killed) {
    EXPECT_TRUE(vtest::gone_within(helper, 2s));
  }
  kill(helper, SIGKILL);
  EXPECT_EQ(vtest::child_count(), 0);
  EXPECT_EQ(vtest::open_fds(), fds);
  EXPECT_EQ(vtest::thread_count_back_to(threads), threads);
  EXPECT_EQ(ip->get_time(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Players, StuckPlayerTest,
    ::testing::Values(
        StuckCase{"silent", "exec sleep 1000 </dev/null", 1 << 20, true},
        StuckCase{"ignores_sigpipe",
                  "trap '' PIPE\nwhile :; do echo data 2>/dev/null; done",
                  1 << 20, true},
        StuckCase{"output_full", "exec cat /dev/zero", 0, false},  // either
        StuckCase{"closed_its_output", "exec >&-\nexec sleep 1000", 1 << 20,
                  true},
        StuckCase{"slow_writer",
                  "while :; do head -c 100 /dev/zero; sleep 0.01; done",
                  1 << 20, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A host that exits while a song plays, without stopping it, neither hangs
// nor leaves the player running.
TEST_F(PlaybackTest, HostExitEndsThePlayer) {
  add_player("p",
             "[ \"$1\" = play ] || exit 0\n"
             "echo $$ > player.pid\n"
             "trap '' PIPE\n"
             "exec sleep 1000");
  pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    if (load()) play(path("song.raw"));
    vtest::wait_for_file("player.pid");
    ip = nullptr;  // no stop
    exit(0);
  }
  int status = -1;
  auto end = std::chrono::steady_clock::now() + 10s;
  while (waitpid(host, &status, WNOHANG) == 0 &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  if (!WIFEXITED(status)) kill(host, SIGKILL);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(vtest::gone_within(read_pid("player.pid"), 2s));
}

// Many plays leave no descriptors, threads or processes behind.
TEST_F(PlaybackTest, ManyCyclesLeaveNothingBehind) {
  setenv("RECORD_PLAY_BYTES", "20000", 1);
  setenv("RECORD_PLAY_PIECE", "1000", 1);
  setenv("RECORD_PLAY_DELAY_US", "200", 1);
  load_recording_player();
  std::string song = path("song.raw");
  ASSERT_EQ(ip->is_our_file(song.data()), 1);
  int fds = vtest::open_fds(), threads = vtest::thread_count();
  for (int i = 0; i < 40; i++) {
    play(song);
    if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
    if (i % 3 == 0) wait_end();
    ip->stop();
  }
  EXPECT_EQ(vtest::open_fds(), fds);
  EXPECT_EQ(vtest::thread_count_back_to(threads), threads);
  EXPECT_EQ(vtest::child_count(), 0);
  EXPECT_EQ(out.calls_named("open_audio").size(),
            out.calls_named("close_audio").size());
}

}  // namespace
