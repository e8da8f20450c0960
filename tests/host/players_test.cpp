// vell-host players: the players directory as the plugin scans it, and the
// claim queries for a file as the plugin makes them.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "players/table.h"
#include "tests/host/cli_runner.h"
#include "tests/support/fixture.h"

namespace {

using CliPlayers = vtest::PluginTest;

// The line of the listing that names this entry.
std::string line_of(const std::string &out, const std::string &name) {
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::istringstream words(l);
    std::string row, word;
    words >> row >> word;
    if (word == name) return l;
  }
  return "";
}

// Its row in the listing: the table index, or "-".
std::string row_of(const std::string &out, const std::string &name) {
  std::istringstream words(line_of(out, name));
  std::string row;
  words >> row;
  return row;
}

TEST_F(CliPlayers, ListsInTableOrderAndFlagsWhatCantPlay) {
  add_player("good", "exit 1");
  add_player("plain", "exit 1", 0644);
  vtest::write_file("players/bare", "exit 0\n", 0755);  // no #! line
  ASSERT_EQ(mkdir("players/sub", 0755), 0);
  link_player("dangling", "/nonexistent/player");
  vtest::write_file("elsewhere", "#!/bin/sh\nexit 1\n", 0755);
  link_player("linked", path("elsewhere"));

  auto r = vtest::run_cli({"players", "--dir", "players"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> order = listing_order();
  ASSERT_EQ(order.size(), 4u);
  EXPECT_NE(r.out.find("players directory: players\n4 players"),
            std::string::npos)
      << r.out;
  for (size_t i = 0; i < order.size(); i++)
    EXPECT_EQ(row_of(r.out, order[i]), std::to_string(i + 1))
        << order[i] << "\n"
        << r.out;
  EXPECT_NE(line_of(r.out, "plain").find("not executable"), std::string::npos);
  EXPECT_NE(line_of(r.out, "bare").find("neither a #! script"),
            std::string::npos);
  EXPECT_EQ(line_of(r.out, "good"), "   " + row_of(r.out, "good") + "  good");
  EXPECT_EQ(row_of(r.out, "sub"), "-");
  EXPECT_NE(line_of(r.out, "sub").find("not a regular file"),
            std::string::npos);
  EXPECT_NE(line_of(r.out, "dangling").find("status can't be read"),
            std::string::npos);
  EXPECT_EQ(line_of(r.out, "linked").find("skipped"), std::string::npos);
}

TEST_F(CliPlayers, BeyondTheTableAndOverLongPaths) {
  for (int i = 0; i < 33; i++) add_player("p" + std::to_string(i), "exit 1");
  // "players/" and 250 bytes: over the 255 a path may have.
  std::string long_name(250, 'x');
  add_player(long_name, "exit 0");
  auto r = vtest::run_cli({"players", "--dir", "players"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> order;
  for (const std::string &n : listing_order())
    if (n != long_name) order.push_back(n);
  ASSERT_EQ(order.size(), 33u);
  EXPECT_NE(r.out.find("31 players"), std::string::npos) << r.out;
  EXPECT_EQ(line_of(r.out, order[30]).find("skipped"), std::string::npos);
  for (size_t i = 31; i < order.size(); i++)
    EXPECT_NE(line_of(r.out, order[i]).find("the table is full"),
              std::string::npos)
        << order[i] << "\n"
        << r.out;
  EXPECT_NE(line_of(r.out, long_name).find("over 255 bytes"), std::string::npos)
      << r.out;
}

// Each query as the plugin makes it: argv (its path, "isOurFile", FILE),
// standard input inherited, vell-host's own process group.
const char recording_claim[] =
    "printf '%s|%s|%s|' \"$0\" \"$1\" \"$2\" >> \"$(basename \"$0\").log\"\n"
    "[ -e /proc/$$/fd/0 ] && printf 'stdin|' >> \"$(basename \"$0\").log\"\n"
    "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = "
    "\"$(cut -d' ' -f5 /proc/$PPID/stat)\" ] && "
    "printf 'group' >> \"$(basename \"$0\").log\"\n";

TEST_F(CliPlayers, RunsEveryClaimQueryInTableOrder) {
  add_player("yes1", std::string(recording_claim) + "exit 0");
  add_player("yes2", std::string(recording_claim) + "exit 0");
  add_player("no", std::string(recording_claim) + "exit 3");
  add_player("slow", std::string(recording_claim) + "sleep 0.3; exit 1");
  auto r = vtest::run_cli({"players", "a song.pcm", "--dir", "players"});
  EXPECT_EQ(r.status, 0) << r.err;

  std::vector<std::string> order = listing_order();
  std::string first, second;
  for (const std::string &n : order) {
    if (n.rfind("yes", 0) != 0) continue;
    (first.empty() ? first : second) = n;
  }
  int first_row = static_cast<int>(
      std::find(order.begin(), order.end(), first) - order.begin() + 1);
  EXPECT_NE(r.out.find("a song.pcm: claimed by " + std::to_string(first_row) +
                       " " + first + "\n"),
            std::string::npos)
      << r.out;
  std::string claims = r.out.substr(r.out.find("a song.pcm:"));
  EXPECT_NE(line_of(claims, first).find("s  claims (exit status 0)"),
            std::string::npos)
      << claims;
  EXPECT_NE(line_of(claims, second).find("would claim"), std::string::npos);
  EXPECT_NE(line_of(claims, "no").find("no (exit status 3)"),
            std::string::npos);
  std::smatch m;
  std::string slow = line_of(claims, "slow");
  ASSERT_TRUE(std::regex_search(slow, m, std::regex("([0-9.]+) s"))) << slow;
  EXPECT_GE(std::stod(m[1]), 0.3) << slow;

  for (const std::string &n : order)
    EXPECT_EQ(vtest::read_file(n + ".log"),
              "players/" + n + "|isOurFile|a song.pcm|stdin|group")
        << n;
}

TEST_F(CliPlayers, NoClaimerAndNoDirectory) {
  add_player("no", "exit 1");
  auto r = vtest::run_cli({"players", "--dir", "players", "x.txt"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("x.txt: no player claims it"), std::string::npos)
      << r.out;

  r = vtest::run_cli({"players", "--dir", "missing"});
  EXPECT_EQ(r.status, 69);
  EXPECT_NE(r.err.find("can't open the players directory missing"),
            std::string::npos)
      << r.err;
}

// What a claim query leaves running is ended, and named with its answer;
// a name that holds a newline keeps to its line; a script with DOS line
// ends is flagged.
TEST_F(CliPlayers, LeftoversNamesAndDosLineEnds) {
  add_player("bg", "sleep 100 >/dev/null 2>&1 & echo $! > left.pid; exit 1");
  vtest::write_file("players/dos", "#!/bin/sh\r\nexit 0\r\n", 0755);
  auto r = vtest::run_cli({"players", "--dir", "players", "two\nlines.pcm"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("\ntwo\\nlines.pcm: no player claims it\n"),
            std::string::npos)
      << r.out;
  std::string claims = r.out.substr(r.out.find("lines.pcm:"));
  EXPECT_NE(line_of(claims, "bg").find("; left running, killed: "),
            std::string::npos)
      << r.out;
  EXPECT_NE(line_of(claims, "bg").find(" (sleep)"), std::string::npos) << r.out;
  pid_t left = std::stoi(vtest::read_file("left.pid"));
  EXPECT_TRUE(vtest::gone_within(left));
  kill(left, SIGKILL);
  EXPECT_NE(line_of(r.out, "dos").find("lines end in CR LF"), std::string::npos)
      << r.out;
}

// A reader that has gone (vell-host players ... | head -1) ends the run:
// the claim queries of the files still to come are not made.
TEST_F(CliPlayers, StopsWhenItsReaderIsGone) {
  add_player("slow", "echo x >> asked.log; sleep 0.2; exit 1");
  std::string cmd = std::string("'") + VELL_HOST +
                    "' players --dir players a b c d e f g h i j | head -c 1 "
                    ">/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  // head is gone a moment after the listing's first byte; each claim query
  // takes 0.2 s, all ten of them 2 s.
  std::string asked = vtest::read_file("asked.log");
  EXPECT_LE(std::count(asked.begin(), asked.end(), '\n'), 5) << asked;
}

// By default, the directory the plugin is built with.
TEST_F(CliPlayers, DefaultsToThePluginsDirectory) {
  auto help = vtest::run_cli({"players", "--help"});
  EXPECT_NE(help.out.find(std::string("\n  ") + players_dir + "\n"),
            std::string::npos)
      << help.out;
  auto r = vtest::run_cli({"players"});
  std::string named = std::string("players directory ") + players_dir;
  if (r.status == 69)
    EXPECT_NE(r.err.find("can't open the " + named), std::string::npos)
        << r.err;
  else
    EXPECT_NE(r.out.find(std::string("players directory: ") + players_dir),
              std::string::npos)
        << r.out;
}

}  // namespace
