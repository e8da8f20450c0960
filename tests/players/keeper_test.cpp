// The keeper under every child: its name, a working directory of its own,
// its end when the host executes another program, and children that start
// whatever signals were sent to the host's group meanwhile.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "players/process.h"
#include "tests/support/fixture.h"

namespace {

using namespace std::chrono_literals;

// A child that runs until killed, leading a session of its own as a player
// does.
SpawnResult start_sleeper() {
  static const char *const argv[] = {"sleep", "60", nullptr};
  SpawnOptions opts;
  opts.search_path = true;
  opts.new_session = true;
  return spawn("sleep", argv, opts);
}

using KeeperTest = vtest::PluginTest;

// ps and top name it for what it is, not as a second copy of the host.
TEST_F(KeeperTest, IsNamedForWhatItIs) {
  SpawnResult r = start_sleeper();
  ASSERT_EQ(r.error, 0);
  pid_t keeper = vtest::parent_of(r.child.pid());
  ASSERT_NE(keeper, getpid());
  EXPECT_EQ(vtest::read_file("/proc/" + std::to_string(keeper) + "/comm"),
            "vell-keeper\n");
  r.child.kill_group();
}

// The keeper's working directory, root and umask are its own: a host that
// changes its own (or enters another mount namespace) does so alone.
TEST_F(KeeperTest, HasAWorkingDirectoryOfItsOwn) {
  SpawnResult r = start_sleeper();
  ASSERT_EQ(r.error, 0);
  pid_t keeper = vtest::parent_of(r.child.pid());
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  ASSERT_EQ(chdir("elsewhere"), 0);
  char cwd[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(keeper) + "/cwd").c_str(),
                       cwd, sizeof cwd - 1);
  ASSERT_EQ(chdir(".."), 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(cwd, static_cast<size_t>(n)), dir_);
  r.child.kill_group();
}

// A host that executes another program in place leaves no keeper (with the
// old program's memory) and no player behind.
TEST_F(KeeperTest, EndsWithItsPlayerWhenTheHostExecutes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    close(fds[0]);
    SpawnResult r = start_sleeper();
    pid_t pids[2] = {r.child.pid(), vtest::parent_of(r.child.pid())};
    if (r.error || write(fds[1], pids, sizeof pids) != sizeof pids) _exit(1);
    execlp("sleep", "sleep", "60", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  pid_t pids[2] = {-1, -1};
  ssize_t got = read(fds[0], pids, sizeof pids);
  close(fds[0]);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof pids));
  auto [player, keeper] = pids;
  EXPECT_TRUE(vtest::gone_within(player, 10s)) << "the player lives on";
  EXPECT_TRUE(vtest::gone_within(keeper, 10s)) << "the keeper lives on";
  if (vtest::process_alive(player)) kill(-player, SIGKILL);
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
}

// Signals sent to the host's process group while a player starts are the
// host's: a host that ignores them loses no player to them.
TEST_F(KeeperTest, SignalsToTheHostsGroupSpareAStartingPlayer) {
  constexpr int starts = 300;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    close(fds[0]);
    setpgid(0, 0);
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    int killed = 0;
    if (write(fds[1], &killed, sizeof killed) != sizeof killed) _exit(1);
    static const char *const argv[] = {"true", nullptr};
    SpawnOptions opts;
    opts.search_path = true;
    opts.new_session = true;
    for (int i = 0; i < starts; i++) {
      SpawnResult r = spawn("true", argv, opts);
      int st = r.error ? -1 : r.child.wait();
      killed += !WIFEXITED(st) || WEXITSTATUS(st) != 0;
    }
    if (write(fds[1], &killed, sizeof killed) != sizeof killed) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  int killed = -1;
  ASSERT_EQ(read(fds[0], &killed, sizeof killed),
            static_cast<ssize_t>(sizeof killed));
  std::atomic<bool> done{false};
  std::thread spray([&] {
    while (!done) {
      kill(-host, SIGHUP);
      kill(-host, SIGINT);
    }
  });
  ssize_t got = read(fds[0], &killed, sizeof killed);
  done = true;
  spray.join();
  close(fds[0]);
  int st = -1;
  waitpid(host, &st, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof killed));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(killed, 0) << "of " << starts << " players";
}

}  // namespace
