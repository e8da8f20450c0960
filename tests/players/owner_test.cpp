// Which player owns a file, and what the plugin remembers of the answers.
#include "players/owner.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>

#include "tests/support/fixture.h"

namespace {

struct ExtCase {
  const char *path;
  const char *ext;  // nullptr: no extension
};

class ExtensionTest : public ::testing::TestWithParam<ExtCase> {};

TEST_P(ExtensionTest, AfterTheLastDotAtMostFiveBytes) {
  const char *ext = file_extension(GetParam().path);
  if (GetParam().ext)
    EXPECT_STREQ(ext, GetParam().ext);
  else
    EXPECT_EQ(ext, nullptr) << ext;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExtensionTest,
    ::testing::Values(
        ExtCase{"/music/Song.MP3", "MP3"}, ExtCase{"/music/song.mp3", "mp3"},
        ExtCase{"/music/a.flac2", "flac2"}, ExtCase{"/music/a.flac22", nullptr},
        ExtCase{"/music/album.live/track", nullptr},
        ExtCase{"/music/a.b/cd", "b/cd"}, ExtCase{"/music/track.", ""},
        ExtCase{"/music/track", nullptr}, ExtCase{"", nullptr},
        ExtCase{".", ""}, ExtCase{"a.tar.gz", "gz"}));

// Two players that log each query and claim a file whose content names
// them; the fake `file` tool makes the first line of a file its type key.
class OwnerTest : public vtest::PluginTest {
 protected:
  void SetUp() override {
    vtest::PluginTest::SetUp();
    fake_file_tool(0);
    for (const char *name : {"pa", "pb"})
      add_player(name,
                 "me=$(basename \"$0\")\n"
                 "echo \"$me $2\" >> queries.log\n"
                 "grep -q -e \"claim:$me\" -e claim:any \"$2\" 2>/dev/null");
    auto order = listing_order();
    first = order[0];
    second = order[1];
    ASSERT_TRUE(load());
  }

  std::string file(const std::string &name, const std::string &key,
                   const std::string &claim) {
    vtest::write_file(path(name), key + "\nclaim:" + claim + "\n");
    return path(name);
  }
  int ask(std::string p) { return ip->is_our_file(p.data()); }
  std::vector<std::string> queries() {
    std::vector<std::string> out;
    std::istringstream in(vtest::read_file("queries.log"));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  int probes() { return static_cast<int>(file_tool_calls().size()) - 1; }

  std::string first, second;
};

TEST_F(OwnerTest, ExtensionsAreCachedCaseSensitively) {
  std::string upper = file("Song.MP3", "k1", first);
  std::string lower = file("song.mp3", "k2", first);
  std::string other = file("other.MP3", "k3", "nobody");
  EXPECT_EQ(ask(upper), 1);
  EXPECT_EQ(ask(lower), 1);
  EXPECT_EQ(ask(other), 1);  // MP3 is first's now, whatever the content
  EXPECT_EQ(queries(), (std::vector<std::string>{first + " " + upper,
                                                 first + " " + lower}));
  EXPECT_EQ(probes(), 2);
}

TEST_F(OwnerTest, LowerIndexWinsAndLaterPlayersAreNotAsked) {
  std::string a = file("a.ogg", "k", "any");
  EXPECT_EQ(ask(a), 1);
  EXPECT_EQ(queries(), std::vector<std::string>{first + " " + a});
}

// A refusal of an extension stands where the content can't say otherwise:
// a file whose type key is refused, or that has none, costs no claims.
TEST_F(OwnerTest, RefusalIsRemembered) {
  std::string x = file("x.foo", "kx", "nobody");
  std::string y = file("y.foo", "kx", "any");
  std::string z = file("z.foo", "data", "any");
  EXPECT_EQ(ask(x), 0);
  EXPECT_EQ(ask(y), 0);  // refused at once, though a player would claim it
  EXPECT_EQ(ask(z), 0);
  EXPECT_EQ(queries(),
            (std::vector<std::string>{first + " " + x, second + " " + x}));
  EXPECT_EQ(probes(), 3);
}

// One file that no player claimed (a corrupt or misnamed one) refuses its
// extension; a later file of that extension whose content is another
// player's, or is new, still gets its player.
struct AfterARefusal {
  const char *name;
  const char *taught_key;  // a file of another extension, claimed first
  const char *key;         // the later file's content
  const char *claim;       // who claims the later file: first, second
  int answer;
  int claims;  // the later file's claim queries
};

const AfterARefusal after_a_refusal[] = {
    {"KeyOfAnOwner", "audio/good", "audio/good", "second", 1, 0},
    {"NewKeyClaimedByFirst", nullptr, "audio/good", "first", 1, 1},
    {"NewKeyClaimedBySecond", nullptr, "audio/good", "second", 1, 2},
    {"NewKeyClaimedByNobody", nullptr, "audio/bad", "nobody", 0, 2},
};

void PrintTo(const AfterARefusal &c, std::ostream *os) { *os << c.name; }

class RefusedExtension : public OwnerTest,
                         public ::testing::WithParamInterface<AfterARefusal> {
 protected:
  std::string who(const std::string &claim) {
    return claim == "first" ? first : claim == "second" ? second : claim;
  }
};

TEST_P(RefusedExtension, ContentThatSaysOtherwiseIsHeard) {
  const AfterARefusal &c = GetParam();
  std::string bad = file("bad.mp3", "text/plain", "nobody");
  EXPECT_EQ(ask(bad), 0);
  if (c.taught_key) {
    EXPECT_EQ(ask(file("taught.own", c.taught_key, who(c.claim))), 1);
  }
  size_t before = queries().size();
  std::string good = file("good.mp3", c.key, who(c.claim));
  EXPECT_EQ(ask(good), c.answer);
  EXPECT_EQ(queries().size() - before, static_cast<size_t>(c.claims));

  // What it learnt is the key's: another file of that content is answered
  // from the cache, and the extension stays refused for other content,
  // without claims where the key is refused too.
  before = queries().size();
  EXPECT_EQ(ask(file("same.mp3", c.key, "nobody")), c.answer);
  EXPECT_EQ(ask(file("text.mp3", "text/plain", "any")), 0);
  EXPECT_EQ(queries().size(), before);
  EXPECT_EQ(ask(file("new.mp3", "audio/new", "nobody")), 0);
  EXPECT_EQ(queries().size(), before + 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedExtension,
                         ::testing::ValuesIn(after_a_refusal),
                         [](const auto &info) { return info.param.name; });

// A refusal that came from the type cache records no extension.
TEST_F(OwnerTest, RefusedByKnownTypeRecordsNoExtension) {
  std::string z = file("z", "K", "nobody");
  std::string x = file("x.bar", "K", "any");
  std::string y = file("y.bar", "K2", first);
  EXPECT_EQ(ask(z), 0);
  EXPECT_EQ(ask(x), 0);
  EXPECT_EQ(ask(y), 1);
  EXPECT_EQ(queries(),
            (std::vector<std::string>{first + " " + z, second + " " + z,
                                      first + " " + y}));
  EXPECT_EQ(probes(), 3);
}

// A type-cache hit answers without recording the extension, so the next
// file with that extension is probed again.
TEST_F(OwnerTest, TypeHitLeavesExtensionUncached) {
  std::string a = file("a.one", "K", second);
  std::string b = file("b.two", "K", "nobody");
  std::string c = file("c.two", "K", "nobody");
  EXPECT_EQ(ask(a), 1);
  EXPECT_EQ(ask(b), 1);
  EXPECT_EQ(ask(c), 1);
  EXPECT_EQ(queries(),
            (std::vector<std::string>{first + " " + a, second + " " + a}));
  EXPECT_EQ(probes(), 3);
}

// What the tool calls application/octet-stream it doesn't know: a refused
// unknown file must not refuse every other one, nor a claimed one hand all
// of them to its player.
TEST_F(OwnerTest, UnknownMimeTypeIsNoKey) {
  const std::string unknown = "application/octet-stream; charset=binary";
  std::string junk = file("junk.xx", unknown, "nobody");
  std::string song = file("song.yy", unknown, second);
  std::string other = file("other.zz", unknown, first);
  EXPECT_EQ(ask(junk), 0);
  EXPECT_EQ(ask(song), 1);
  EXPECT_EQ(ask(other), 1);
  EXPECT_EQ(queries(),
            (std::vector<std::string>{first + " " + junk, second + " " + junk,
                                      first + " " + song, second + " " + song,
                                      first + " " + other}));
}

// Without a usable extension or a type key nothing can be remembered.
TEST_F(OwnerTest, NoExtensionAndNoKeyIsAskedEveryTime) {
  ASSERT_EQ(mkdir(path("album.live").c_str(), 0755), 0);
  std::string d = file("album.live/track", "data", first);
  EXPECT_EQ(ask(d), 1);
  EXPECT_EQ(ask(d), 1);
  EXPECT_EQ(queries(),
            (std::vector<std::string>{first + " " + d, first + " " + d}));
}

// A path that can't be judged by its content: what the players say of it
// teaches nothing about its extension or what the tool called it.  The
// host runs as nobody where it can (as root every file is readable), so
// that a file without read permission is one.
struct Unjudgeable {
  const char *name;
  void (*make)(const std::string &path);
};

const Unjudgeable unjudgeable[] = {
    {"EmptyFile", [](const std::string &p) { vtest::write_file(p, ""); }},
    {"Directory", [](const std::string &p) { mkdir(p.c_str(), 0755); }},
    {"DanglingLink",
     [](const std::string &p) { (void)!symlink("gone", p.c_str()); }},
    {"Unreadable",
     [](const std::string &p) {
       vtest::write_file(p, "K\nclaim:any\n");
       chmod(p.c_str(), 0);
     }},
};

void PrintTo(const Unjudgeable &u, std::ostream *os) { *os << u.name; }

class UnjudgeableFirst : public OwnerTest,
                         public ::testing::WithParamInterface<Unjudgeable> {
 protected:
  // Runs the host's calls as nobody when this is root; fn's answers come
  // back as bits of the exit status.
  int as_host(const std::function<int()> &fn) {
    if (geteuid() != 0) return fn();
    const passwd *nobody = getpwnam("nobody");
    if (!nobody) return fn();
    chmod(dir_.c_str(), 0777);
    pid_t pid = fork();
    if (pid == 0) {
      if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
        _exit(255);
      _exit(fn());
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
  }
};

TEST_P(UnjudgeableFirst, TeachesNothing) {
  // The tool says the same of every path it can't read: the key a good
  // file of that content has too.
  vtest::write_file("bin/file",
                    "#!/bin/sh\n"
                    "echo \"$*\" >> '" +
                        dir_ +
                        "/file.log'\n"
                        "[ \"$1\" = -i ] && exit 0\n"
                        "for last; do :; done\n"
                        "if [ -f \"$last\" ] && [ -s \"$last\" ] && "
                        "head -n 1 \"$last\" 2>/dev/null; then :; "
                        "else echo inode/unread; fi\n",
                    0755);
  std::string bad = path("bad.flac");
  GetParam().make(bad);
  std::string good = file("good.flac", "audio/flac", "any");
  std::string same_key = file("other.new", "inode/unread", first);
  int answers =
      as_host([&] { return ask(bad) | ask(good) << 1 | ask(same_key) << 2; });
  EXPECT_EQ(answers, 0b110);
  EXPECT_EQ(queries(), (std::vector<std::string>{
                           first + " " + bad, second + " " + bad,
                           first + " " + good, first + " " + same_key}));
}

INSTANTIATE_TEST_SUITE_P(Paths, UnjudgeableFirst,
                         ::testing::ValuesIn(unjudgeable),
                         [](const auto &info) { return info.param.name; });

// A player may claim a path that is no file (a stream's address): that is
// remembered as any claim is.
TEST_F(OwnerTest, ClaimOfAPathThatIsNoFileIsRemembered) {
  add_player("url", "case \"$2\" in *.pls) exit 0 ;; esac; exit 1");
  ASSERT_TRUE(load());
  std::string a = path("radio/a.pls"), b = path("radio/b.pls");
  EXPECT_EQ(ask(a), 1);
  EXPECT_EQ(ask(b), 1);
  EXPECT_EQ(probes(), 1);
}

using NoPlayersTest = vtest::PluginTest;

TEST_F(NoPlayersTest, EverythingIsRefusedAndRemembered) {
  fake_file_tool(0);
  ASSERT_TRUE(load());
  auto file = [&](const std::string &name, const std::string &key) {
    vtest::write_file(path(name), key + "\n");
    return path(name);
  };
  std::string a = file("a.foo", "K"), b = file("b.foo", "K2");
  std::string c = file("c.bar", "K"), d = file("d.bar", "K3");
  for (std::string p : {a, b, c, d}) EXPECT_EQ(ip->is_our_file(p.data()), 0);
  // foo was recorded with the new key K, and b.foo's new key K2 is heard
  // all the same; bar was not recorded, because K was known.
  EXPECT_EQ(file_tool_calls(),
            (std::vector<std::string>{"-i /dev/zero", "-biL " + a, "-biL " + b,
                                      "-biL " + c, "-biL " + d}));
}

}  // namespace
