// Paths that a shell, an option parser or a careless string routine would
// misread, through every entry point that takes one.  Each must reach the
// players byte for byte as one argument, run nothing else, and give the
// title that its last component gives.
#include <dirent.h>

#include <algorithm>
#include <set>

#include "tests/hardening/hardening.h"

namespace {

using namespace vhard;

struct HostilePath {
  const char *name;
  std::string path;
  std::string title;
};

void PrintTo(const HostilePath &p, std::ostream *os) { *os << p.name; }

// 4,000 bytes in components of at most 255, which no file system would
// take as one name.
std::string long_path() {
  std::string p;
  while (p.size() + 256 < 4000) p += "/" + std::string(255, 'd');
  p += "/";
  std::string name = "song.name";
  p += std::string(4000 - p.size() - 4 - name.size(), 'n') + name + ".hst";
  return p;
}

std::string title_of_long_path() {
  std::string p = long_path();
  std::string last = p.substr(p.rfind('/') + 1);
  return last.substr(0, last.rfind('.'));
}

const HostilePath hostile_paths[] = {
    {"Spaces", "/music/my  song name .hst", "my  song name "},
    {"Quotes", "/music/it's \"quoted\".hst", "it's \"quoted\""},
    {"DollarExpansions", "/music/$HOME$(touch pwned)${x:-y}.hst",
     "$HOME$(touch pwned)${x:-y}"},
    {"Backquotes", "/music/`touch pwned`.hst", "`touch pwned`"},
    {"CommandSeparators", "/music/a;touch pwned;|touch pwned&&touch pwned.hst",
     "a;touch pwned;|touch pwned&&touch pwned"},
    {"Newlines", "/music/line one\nline two\n.hst", "line one\nline two\n"},
    {"Globs", "/music/*?[a-z]*.hst", "*?[a-z]*"},
    {"Backslashes", "/music/a\\\\b\\n\\.hst", "a\\\\b\\n\\"},
    {"LeadingDash", "-C", "-C"},
    {"LeadingDashWithExtension", "--help.hst", "--help"},
    {"NotUtf8", "/music/\xff\xfe\x80\xc3.h\xe9st", "\xff\xfe\x80\xc3"},
    {"ControlCharacters", "/music/\x01\x1b[31m\x7f\t.hst",
     "\x01\x1b[31m\x7f\t"},
    {"Long", long_path(), title_of_long_path()},
    {"Empty", "", ""},
    {"Root", "/", ""},
    {"Dot", ".", ""},
    {"DotDot", "..", "."},
    {"EndsInSlash", "/music/album.d/", ""},
};

// The names in the working directory, "players" and the plugin copies
// left out: what a path that reached a shell or an option parser would
// have added to.
std::set<std::string> working_dir_files() {
  std::set<std::string> names;
  if (DIR *d = opendir(".")) {
    while (struct dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n != "players" && n.rfind("libvell-", 0))
        names.insert(n);
    }
    closedir(d);
  }
  return names;
}

class HostilePaths : public vtest::PluginTest,
                     public ::testing::WithParamInterface<HostilePath> {};

TEST_P(HostilePaths, ReachPlayersUnchangedAndRunNothing) {
  const HostilePath &c = GetParam();
  // Records its whole argument vector (a script can't: its interpreter
  // never sees element 0), then claims the file or plays an empty stream.
  link_player("recorder", RECORD_PLAYER);
  ASSERT_TRUE(load());
  std::vector<char> path(c.path.begin(), c.path.end());
  path.push_back('\0');

  EXPECT_EQ(bounded_value("is_our_file",
                          [&] { return ip->is_our_file(path.data()); }),
            1);
  EXPECT_EQ(
      vtest::read_fields("isOurFile.argv"),
      (std::vector<std::string>{"players/recorder", "isOurFile", c.path}));

  bounded("play_file", [&] { ip->play_file(path.data()); });
  EXPECT_TRUE(wait_for_end(ip));
  bounded("stop", [&] { ip->stop(); });
  EXPECT_EQ(vtest::read_fields("play.argv"),
            (std::vector<std::string>{"foo", "play", c.path}));
  auto info = out.calls_named("set_info");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].text, c.title);

  char *title = nullptr;
  int length = 0;
  bounded("get_song_info",
          [&] { ip->get_song_info(path.data(), &title, &length); });
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(std::string(title), c.title);
  EXPECT_EQ(length, -1);
  free(title);

  EXPECT_EQ(working_dir_files(),
            (std::set<std::string>{"isOurFile.argv", "isOurFile.info",
                                   "play.argv", "play.info"}));
  EXPECT_EQ(path, std::vector<char>(c.path.c_str(),
                                    c.path.c_str() + c.path.size() + 1))
      << "the plugin wrote into the host's string";
}

INSTANTIATE_TEST_SUITE_P(Paths, HostilePaths,
                         ::testing::ValuesIn(hostile_paths),
                         [](const auto &info) { return info.param.name; });

}  // namespace
