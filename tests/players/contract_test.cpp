// How the plugin runs a player: what a claim query and a play launch see.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "players/process.h"
#include "tests/support/fixture.h"

namespace {

using namespace std::chrono_literals;

// "key value" lines of a .info file; fd lines become "fd N" keys.
std::map<std::string, std::string> read_info(const std::string &file) {
  std::map<std::string, std::string> info;
  std::istringstream in(vtest::read_file(file));
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string key, value;
    l >> key;
    if (key == "fd" || key == "env") {
      std::string n;
      l >> n;
      key += " " + n;
    }
    std::getline(l >> std::ws, value);
    info[key] = value;
  }
  return info;
}

// The standard signals of a /proc mask; the C library's own real-time
// signals are not ours to reset.
unsigned long standard(const std::string &hex) {
  return std::stoul(hex, nullptr, 16) & 0x7fffffffUL;
}

// Where descriptor fd of this process points, if it is open and passes
// through exec.
std::string inheritable_target(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC)) return "";
  char target[256];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return std::string(target, n > 0 ? n : 0);
}

std::string stdin_id() {
  struct stat st;
  if (fstat(0, &st) != 0) return "closed";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

class ContractTest : public vtest::PluginTest {
 protected:
  void SetUp() override {
    vtest::PluginTest::SetUp();
    unsetenv("RECORD_CLAIM_STATUS");
    unsetenv("RECORD_PLAY_BYTES");
  }
  // Plays path to its end.
  void play_to_end(std::string path) {
    ip->play_file(path.data());
    auto end = std::chrono::steady_clock::now() + 10s;
    while (ip->get_time() != -1 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ip->get_time(), -1);
    ip->stop();
  }
};

const char *const hostile_paths[] = {
    "/music/a song with spaces.ogg",
    "it's \"quoted\".mp3",
    "$HOME $(touch pwned) `touch pwned`; touch pwned.ogg",
    "new\nline.ogg",
    "-rf --help.ogg",
    "\xff\xfe not utf-8 \xc3.ogg",
};

class HostilePathTest : public ContractTest,
                        public ::testing::WithParamInterface<const char *> {};

// The path reaches the player unchanged as one argument, and never a shell.
TEST_P(HostilePathTest, ReachesThePlayerUnchanged) {
  link_player("rec", RECORD_PLAYER);
  ASSERT_TRUE(load());
  std::string p = GetParam();
  EXPECT_EQ(ip->is_our_file(p.data()), 1);
  EXPECT_EQ(vtest::read_fields("isOurFile.argv"),
            (std::vector<std::string>{"players/rec", "isOurFile", p}));
  play_to_end(p);
  EXPECT_EQ(vtest::read_fields("play.argv"),
            (std::vector<std::string>{"foo", "play", p}));
  EXPECT_FALSE(vtest::exists("pwned"));
}

INSTANTIATE_TEST_SUITE_P(Paths, HostilePathTest,
                         ::testing::ValuesIn(hostile_paths));

struct ExitCase {
  const char *name;
  const char *body;  // nullptr: not a script
  int mode;
  bool claimed;
};

class ClaimStatusTest : public ContractTest,
                        public ::testing::WithParamInterface<ExitCase> {};

// Claimed only on a normal exit with status 0.
TEST_P(ClaimStatusTest, ClaimOnlyOnExitZero) {
  const ExitCase &c = GetParam();
  if (c.body && c.body[0] == '#')
    vtest::write_file("players/p", c.body, c.mode);
  else if (c.body)
    add_player("p", c.body, c.mode);
  else
    vtest::write_file("players/p",
                      std::string("\x7f"
                                  "ELF\2\1\1 junk",
                                  12),
                      c.mode);
  ASSERT_TRUE(load());
  std::string file = "/music/x.ogg";
  EXPECT_EQ(ip->is_our_file(file.data()), c.claimed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ClaimStatusTest,
    ::testing::Values(ExitCase{"exit0", "exit 0", 0755, true},
                      ExitCase{"exit1", "exit 1", 0755, false},
                      ExitCase{"exit255", "exit 255", 0755, false},
                      ExitCase{"killed", "kill -9 $$", 0755, false},
                      ExitCase{"terminated", "kill -TERM $$", 0755, false},
                      ExitCase{"noexec", "exit 0", 0644, false},
                      ExitCase{"badbinary", nullptr, 0755, false},
                      ExitCase{"badinterp", "#!/nonexistent/sh\nexit 0\n", 0755,
                               false}),
    [](const auto &info) { return std::string(info.param.name); });

// A claim query runs with the host's standard input; a play launch with
// standard input closed, in a process group of its own, with a pipe as its
// standard output and none of the plugin's other descriptors.  Both start
// with default signal dispositions whatever the host set.  A claim query's
// environment is the host's, with VELL_PLAYERS_DIR naming the players
// directory and VELL_INFO_FD its info channel; a play launch's is the
// host's, with its own channel.
TEST_F(ContractTest, WhatTheChildSees) {
  setenv("RECORD_MARK", "kept", 1);
  setenv("VELL_PLAYERS_DIR", "/elsewhere", 1);
  signal(SIGPIPE, SIG_IGN);
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old);

  link_player("rec", RECORD_PLAYER);
  ASSERT_TRUE(load());
  std::string file = path("song.ogg");
  ASSERT_EQ(ip->is_our_file(file.data()), 1);
  play_to_end(file);

  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  signal(SIGPIPE, SIG_DFL);
  unsetenv("RECORD_MARK");
  unsetenv("VELL_PLAYERS_DIR");

  auto claim = read_info("isOurFile.info");
  EXPECT_EQ(claim["stdin"], stdin_id());
  EXPECT_EQ(claim["pgid"], std::to_string(getpgrp()));
  EXPECT_EQ(standard(claim["sigign"]), 0u);
  EXPECT_EQ(standard(claim["sigblk"]), 0u);
  EXPECT_EQ(claim["env RECORD_MARK"], "kept");
  EXPECT_EQ(claim["env VELL_PLAYERS_DIR"], "players");

  auto play = read_info("play.info");
  EXPECT_EQ(play["stdin"], "closed");
  EXPECT_EQ(play["pgid"], play["pid"]);
  EXPECT_NE(play["pgid"], std::to_string(getpgrp()));
  // A session of its own: the host's terminal is not the player's.
  EXPECT_EQ(play["sid"], play["pid"]);
  EXPECT_EQ(play["fd 1"].rfind("pipe:", 0), 0u) << play["fd 1"];
  EXPECT_EQ(standard(play["sigign"]), 0u);
  EXPECT_EQ(standard(play["sigblk"]), 0u);
  EXPECT_EQ(play["env RECORD_MARK"], "kept");
  EXPECT_EQ(play["env VELL_PLAYERS_DIR"], "/elsewhere");
  // The claim query gets an info channel of its own too, and beside it
  // only what the host itself passes on.
  std::string claim_fd = "fd " + claim["env VELL_INFO_FD"];
  EXPECT_EQ(claim[claim_fd].rfind("pipe:", 0), 0u) << claim[claim_fd];
  for (auto &[key, target] : claim) {
    if (key.rfind("fd ", 0) != 0 || key == claim_fd) continue;
    EXPECT_EQ(target, inheritable_target(std::stoi(key.substr(3)))) << key;
  }
  // Beside its output and its info channel, only what the host itself
  // passes on.
  std::string info_fd = "fd " + play["env VELL_INFO_FD"];
  EXPECT_EQ(play[info_fd].rfind("pipe:", 0), 0u) << play[info_fd];
  EXPECT_NE(play[info_fd], play["fd 1"]);
  EXPECT_EQ(play["env VELL_START_MS"], "-");
  for (auto &[key, target] : play) {
    if (key.rfind("fd ", 0) != 0 || key == "fd 1" || key == info_fd) continue;
    EXPECT_EQ(target, inheritable_target(std::stoi(key.substr(3)))) << key;
  }
}

// A songInfo query: the claim query's argument vector and environment with
// "songInfo", standard input closed, standard output /dev/null, a session
// of its own, and an info channel, the only descriptor of the plugin's.
TEST_F(ContractTest, WhatTheSongInfoQuerySees) {
  setenv("RECORD_SONGINFO", "1", 1);
  setenv("RECORD_INFO", "length 1234\ntitle Recorded\n", 1);
  setenv("RECORD_MARK", "kept", 1);
  link_player("rec", RECORD_PLAYER);
  ASSERT_TRUE(load());
  std::string p = "it's \"quoted\" $HOME.ogg";
  ASSERT_EQ(ip->is_our_file(p.data()), 1);
  char *title = nullptr;
  int length = 0;
  ip->get_song_info(p.data(), &title, &length);
  unsetenv("RECORD_SONGINFO");
  unsetenv("RECORD_INFO");
  unsetenv("RECORD_MARK");
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title, "Recorded");
  EXPECT_EQ(length, 1234);
  free(title);

  EXPECT_EQ(vtest::read_fields("songInfo.argv"),
            (std::vector<std::string>{"players/rec", "songInfo", p}));
  auto info = read_info("songInfo.info");
  EXPECT_EQ(info["stdin"], "closed");
  EXPECT_EQ(info["sid"], info["pid"]);
  EXPECT_EQ(info["pgid"], info["pid"]);
  EXPECT_EQ(info["fd 1"], "/dev/null");
  EXPECT_EQ(info["env VELL_PLAYERS_DIR"], "players");
  EXPECT_EQ(info["env RECORD_MARK"], "kept");
  EXPECT_EQ(info["env VELL_START_MS"], "-");
  std::string info_fd = "fd " + info["env VELL_INFO_FD"];
  EXPECT_EQ(info[info_fd].rfind("pipe:", 0), 0u) << info[info_fd];
  for (auto &[key, target] : info) {
    if (key.rfind("fd ", 0) != 0 || key == "fd 1" || key == info_fd) continue;
    EXPECT_EQ(target, inheritable_target(std::stoi(key.substr(3)))) << key;
  }
}

// The descriptors of a child: what the contract gives it and nothing else
// of the host's, whatever the host holds open (a listening socket, an
// output file, a pipe it inherited).  Held by a player, a listening socket
// would outlive a host that was killed, and a restarted host could not
// take it back.
TEST_F(ContractTest, HostDescriptorsStayWithTheHost) {
  std::vector<int> host;
  host.push_back(open("/dev/null", O_RDONLY));
  host.push_back(open(path("out.wav").c_str(), O_WRONLY | O_CREAT, 0644));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  host.insert(host.end(), {fds[0], fds[1]});
  host.push_back(socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock = path("ctl");
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, sock.c_str(), sock.size());
  ASSERT_EQ(bind(host.back(), reinterpret_cast<sockaddr *>(&addr), sizeof addr),
            0);
  ASSERT_EQ(listen(host.back(), 1), 0);
  // Far above the others, as after many files opened and closed.
  host.push_back(fcntl(host[0], F_DUPFD, 200));
  for (int fd : host) ASSERT_GE(fd, 0);

  setenv("RECORD_SONGINFO", "1", 1);
  link_player("rec", RECORD_PLAYER);
  ASSERT_TRUE(load());
  std::string file = path("song.ogg");
  ASSERT_EQ(ip->is_our_file(file.data()), 1);
  char *title = nullptr;
  int length = 0;
  ip->get_song_info(file.data(), &title, &length);
  free(title);
  unsetenv("RECORD_SONGINFO");
  play_to_end(file);
  for (int fd : host) close(fd);

  auto fds_of = [](const std::map<std::string, std::string> &info) {
    std::set<std::string> keys;
    for (auto &[key, target] : info)
      if (key.rfind("fd ", 0) == 0) keys.insert(key);
    return keys;
  };
  // The record lists every descriptor but 0 and its own.
  auto claim = read_info("isOurFile.info");
  EXPECT_EQ(fds_of(claim),
            (std::set<std::string>{"fd 1", "fd 2",
                                   "fd " + claim["env VELL_INFO_FD"]}));
  auto song_info = read_info("songInfo.info");
  EXPECT_EQ(fds_of(song_info),
            (std::set<std::string>{"fd 1", "fd 2",
                                   "fd " + song_info["env VELL_INFO_FD"]}));
  auto play = read_info("play.info");
  EXPECT_EQ(fds_of(play),
            (std::set<std::string>{"fd 1", "fd 2",
                                   "fd " + play["env VELL_INFO_FD"]}));
}

// The two ways of starting a child, under a keeper and the plain one,
// give it the same start: a session of its own, its descriptors and no
// other of the host's, default dispositions and an empty mask.
struct StartWay {
  const char *name;
  SpawnResult (*start)(const char *, const char *const[],
                       const SpawnOptions &) noexcept;
};

void PrintTo(const StartWay &w, std::ostream *os) { *os << w.name; }

class StartWayTest : public ContractTest,
                     public ::testing::WithParamInterface<StartWay> {};

TEST_P(StartWayTest, GivesTheSameStart) {
  int extra = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(extra, 0);
  signal(SIGHUP, SIG_IGN);
  Pipe out, info;
  ASSERT_TRUE(make_pipe(out) && make_pipe(info));
  SpawnOptions opts;
  opts.close_stdin = true;
  opts.stdout_fd = out.write.get();
  opts.new_session = true;
  opts.keep_fd = info.write.get();
  const char *const argv[] = {"foo", "play", "x", nullptr};
  SpawnResult r = GetParam().start(RECORD_PLAYER, argv, opts);
  signal(SIGHUP, SIG_DFL);
  close(extra);
  ASSERT_EQ(r.error, 0);
  int st = r.child.wait();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;

  auto play = read_info("play.info");
  std::set<std::string> fds;
  for (auto &[key, target] : play)
    if (key.rfind("fd ", 0) == 0) fds.insert(key);
  EXPECT_EQ(fds,
            (std::set<std::string>{"fd 1", "fd 2",
                                   "fd " + std::to_string(info.write.get())}));
  EXPECT_EQ(play["fd 1"].rfind("pipe:", 0), 0u) << play["fd 1"];
  EXPECT_EQ(play["stdin"], "closed");
  EXPECT_EQ(play["sid"], play["pid"]);
  EXPECT_EQ(standard(play["sigign"]), 0u);
  EXPECT_EQ(standard(play["sigblk"]), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, StartWayTest,
                         ::testing::Values(StartWay{"Keeper", spawn},
                                           StartWay{"Plain", spawn_plain}),
                         [](const auto &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
