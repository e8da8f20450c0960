// A question that could not be asked for lack of processes, memory or
// descriptors is no answer: nothing is remembered, and the next call asks
// again.  Driven through the real library under real resource limits.
#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "players/contract.h"
#include "players/table.h"
#include "plugin/vell.h"
#include "tests/support/fixture.h"

namespace {

// This process's mapped address space in bytes (VmSize).
long long mapped_bytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
  return -1;
}

// Room left under the cap: far less than a new process's stack, enough for
// the odd small mapping.
constexpr long long cap_margin = 16 * 1024;

// Puts a resource's limits back as they were when it is lifted or goes.
class SavedLimit {
 public:
  explicit SavedLimit(int resource) : resource_(resource) {
    getrlimit(resource_, &old_);
  }
  ~SavedLimit() { lift(); }
  bool lower(rlim_t soft) {
    rlimit cap = old_;
    cap.rlim_cur = soft;
    return setrlimit(resource_, &cap) == 0;
  }
  void lift() { setrlimit(resource_, &old_); }

 private:
  int resource_;
  rlimit old_;
};

// A player that claims every file whose content says "claim" and logs each
// query; the fake `file` tool makes a file's first line its type key.
class ShortageTest : public vtest::PluginTest {
 protected:
  void SetUp() override {
    vtest::PluginTest::SetUp();
    fake_file_tool(0);
    add_player("p",
               "echo \"$2\" >> \"$(dirname \"$0\")/../queries.log\"\n"
               "grep -q claim \"$2\"");
  }
  std::string song(const std::string &name, const std::string &key) {
    vtest::write_file(path(name), key + "\nclaim\n");
    return path(name);
  }
  int ask(std::string p) { return ip->is_our_file(p.data()); }
  std::vector<std::string> queries() {
    std::vector<std::string> out;
    std::istringstream in(vtest::read_file(path("queries.log")));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

// The first probe of the process can't start the MIME test: the test is not
// decided as "no MIME", and the extension is not refused.
TEST_F(ShortageTest, NoAddressSpaceForTheFirstProbe) {
  ASSERT_TRUE(load());
  std::string a = song("a.ogg", "audio/ogg"), b = song("b.ogg", "x");
  int capped;
  {
    SavedLimit as(RLIMIT_AS);
    ASSERT_TRUE(as.lower(static_cast<rlim_t>(mapped_bytes() + cap_margin)));
    capped = ask(a);
  }
  EXPECT_EQ(capped, 0);
  EXPECT_TRUE(file_tool_calls().empty());
  EXPECT_TRUE(queries().empty());

  // Lifted: exactly what a host that never hit the cap does.
  EXPECT_EQ(ask(a), 1);
  EXPECT_EQ(ask(b), 1);
  EXPECT_EQ(file_tool_calls(),
            (std::vector<std::string>{"-i /dev/zero", "-biL " + a}));
  EXPECT_EQ(queries(), std::vector<std::string>{a});
}

// No descriptor for the probe's pipe.
TEST_F(ShortageTest, NoDescriptorForTheProbe) {
  ASSERT_TRUE(load());
  std::string first = song("first.mp3", "audio/mpeg");
  std::string c = song("c.new", "audio/new"), d = song("d.new", "y");
  ASSERT_EQ(ask(first), 1);
  int capped;
  {
    // The lowest free descriptor: below it all are taken.
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    SavedLimit nofile(RLIMIT_NOFILE);
    ASSERT_TRUE(nofile.lower(static_cast<rlim_t>(lowest)));
    capped = ask(c);
  }
  EXPECT_EQ(capped, 0);
  EXPECT_EQ(ask(c), 1);
  EXPECT_EQ(ask(d), 1);
  EXPECT_EQ(queries(), (std::vector<std::string>{first, c}));
}

// The probe ran, but the claim query can't start: the fake `file` tool
// caps this process's address space before it answers, as a host that is
// short of memory from then on would be.
TEST_F(ShortageTest, NoAddressSpaceForTheClaimQuery) {
  ASSERT_TRUE(load());
  std::string first = song("first.mp3", "audio/mpeg");
  ASSERT_EQ(ask(first), 1);
  const std::string host = std::to_string(getpid());
  vtest::write_file("bin/file",
                    "#!/bin/sh\n"
                    "for last; do :; done\n"
                    "kb=$(sed -n 's/^VmSize: *\\([0-9]*\\).*/\\1/p' /proc/" +
                        host +
                        "/status)\n"
                        "prlimit --pid " +
                        host + " --as=$((kb * 1024 + " +
                        std::to_string(cap_margin) +
                        ")): \n"
                        "head -n 1 \"$last\"\n",
                    0755);
  std::string e = song("e.wav", "audio/wav"), f = song("f.wav", "z");
  int capped;
  {
    SavedLimit as(RLIMIT_AS);
    capped = ask(e);
  }
  EXPECT_EQ(capped, 0);
  EXPECT_EQ(queries(), std::vector<std::string>{first});
  // Neither the extension nor the type key was refused.
  vtest::write_file("bin/file",
                    "#!/bin/sh\nfor last; do :; done\nhead -n 1 \"$last\"\n",
                    0755);
  EXPECT_EQ(ask(e), 1);
  EXPECT_EQ(ask(f), 1);
  EXPECT_EQ(queries(), (std::vector<std::string>{first, e}));
}

// Out of processes: the limit on a user's processes binds only a user
// without the right to exceed it, so the host runs as nobody for this.
TEST_F(ShortageTest, NoProcessLeftForTheUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const passwd *nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  ASSERT_TRUE(load());
  std::string g = song("g.flac", "audio/flac"), h = song("h.flac", "w");
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  ASSERT_EQ(chown("players/p", nobody->pw_uid, nobody->pw_gid), 0);

  // The answers travel back as the exit status: bit 0 under the limit,
  // bit 1 the same file once lifted, bit 2 the next file of the extension.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(64);
    // This process is the user's only one: none can be started.
    SavedLimit nproc(RLIMIT_NPROC);
    if (!nproc.lower(1)) _exit(65);
    int status = ask(g);
    nproc.lift();
    status |= ask(g) << 1;
    status |= ask(h) << 2;
    _exit(status);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0b110);
  EXPECT_EQ(queries(), std::vector<std::string>{g});
}

// The claim query's three answers, in the library itself.
class QueryTest : public vtest::PluginTest {};

TEST_F(QueryTest, UnaskedOnlyWhenNoProcessCouldBeHad) {
  add_player("yes", "exit 0");
  add_player("noexec", "exit 0", 0644);
  init();
  auto index = [](const char *name) {
    for (int i = 1; i < numPlayers; i++)
      if (std::string(players[i].program) == std::string("players/") + name)
        return i;
    return -1;
  };
  int yes = index("yes"), noexec = index("noexec");
  ASSERT_GT(yes, 0);
  ASSERT_GT(noexec, 0);
  EXPECT_EQ(query_player(yes, "x"), Claim::claimed);
  EXPECT_EQ(query_player(noexec, "x"), Claim::refused);
  Claim capped;
  {
    SavedLimit as(RLIMIT_AS);
    ASSERT_TRUE(as.lower(static_cast<rlim_t>(mapped_bytes() + cap_margin)));
    capped = query_player(yes, "x");
  }
  EXPECT_EQ(capped, Claim::unasked);
}

}  // namespace

// play under the cap: a failed start (-2) whether the player could not be
// asked or could not be launched, with nothing left open.
struct PlayCase {
  const char *name;
  bool cached;  // the extension is known before the cap
};

class ShortagePlayTest : public ShortageTest,
                         public ::testing::WithParamInterface<PlayCase> {};

TEST_P(ShortagePlayTest, IsAFailedStart) {
  ASSERT_TRUE(load());
  std::string s = song("s.opus", "audio/opus");
  if (GetParam().cached) {
    ASSERT_EQ(ask(s), 1);
  }
  int fds = vtest::open_fds();
  {
    SavedLimit as(RLIMIT_AS);
    ASSERT_TRUE(as.lower(static_cast<rlim_t>(mapped_bytes() + cap_margin)));
    ip->play_file(s.data());
  }
  EXPECT_EQ(ip->get_time(), -2);
  EXPECT_EQ(vtest::open_fds(), fds);
  EXPECT_EQ(out.calls_named("open_audio").size(),
            out.calls_named("close_audio").size());
  ip->stop();
  EXPECT_EQ(vtest::child_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stages, ShortagePlayTest,
                         ::testing::Values(PlayCase{"unasked", false},
                                           PlayCase{"unlaunched", true}),
                         [](const auto &info) { return info.param.name; });

// A start that failed for want of processes, memory or descriptors (the
// system's or the process's table full) never asked the program; any other
// failure is the program's own.
TEST(SpawnErrors, ShortageOrTheProgramsOwn) {
  for (int e : {EAGAIN, ENOMEM, EMFILE, ENFILE})
    EXPECT_TRUE(spawn_shortage(e)) << strerror(e);
  for (int e : {ENOENT, EACCES, ENOEXEC, ETXTBSY, E2BIG})
    EXPECT_FALSE(spawn_shortage(e)) << strerror(e);
}
