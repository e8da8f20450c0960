// vell-host claims and the command line itself.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/host/cli_runner.h"
#include "tests/support/fixture.h"

namespace {

using CliClaims = vtest::PluginTest;

// Runs vell-host as a real process and checks its exit status, its report and its messages. The
// claims tests write shell scripts as players, put the test plugin in front of the arguments with
// with_test_plugin and read the result of run_cli. A report line has four fields parted by tabs:
// claimed or not, title, length and file name. The table of command lines further down goes to
// run_cli as it stands, so a case there that needs a plugin must name it itself.
TEST_F(CliClaims, ReportsEachFileWithItsTitle) {
  add_player("pcm",
             "case \"$1\" in isOurFile) case \"$2\" in *.pcm) exit 0;; esac;;"
             " esac; exit 1");
  // The plugin's file tool test and a chatty player write to descriptor 1;
  // none of it may reach the report.
  add_player("chatty", "echo chatter; exit 1");
  auto r = vtest::run_cli(
      vtest::with_test_plugin({"claims", "a.pcm", "dir.x/My Song.v2.pcm",
                               "notes.txt", "noext", "two\nlines\t.pcm"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // A name keeps to its line and its field.
  EXPECT_EQ(r.out,
            "yes\ta\t-\ta.pcm\n"
            "yes\tMy Song.v2\t-\tdir.x/My Song.v2.pcm\n"
            "no\tnotes\t-\tnotes.txt\n"
            "no\tnoext\t-\tnoext\n"
            "yes\ttwo\\nlines\\t\t-\ttwo\\nlines\\t.pcm\n");
}

// What get_song_info gives before a song plays, for a player that answers
// songInfo queries: its length, and the title built by vell-host's stand-in
// of the player's title function in the generic title format.
TEST_F(CliClaims, TitleAndLengthBeforePlay) {
  // The claim writes a word to the info descriptor too, which must not end up in a title. printf
  // turns \353 and \351 into the single bytes 0xEB and 0xE9, which aren't valid UTF-8 where they
  // stand; the report must give them as the UTF-8 letters c3 ab and c3 a9.
  add_player("tagged",
             "case \"$1\" in\n"
             "isOurFile) echo songinfo >/dev/fd/$VELL_INFO_FD;"
             " case \"$2\" in *.pcm) exit 0;; esac;;\n"
             "songInfo) case \"$2\" in\n"
             "  *tags*) printf 'length 215050\\ntag artist Zo\\353\\n"
             "tag title Line1 Line2\\ntag album Al\\ntag year 1999\\n"
             "title Told\\n' ;;\n"
             "  *told*) printf 'length 4000\\ntitle Told\\n' ;;\n"
             "  *bad*) printf 'title Caf\\351\\n' ;;\n"
             "  esac >/dev/fd/$VELL_INFO_FD; exit 0;;\n"
             "esac; exit 1");
  struct Case {
    std::vector<std::string> options;
    std::string out;
  };
  // 215050 ms is 3 min 35 s and 50 ms, shown as 3:35.0; 4000 ms is 0:04.0, and a player that tells
  // no length gets "-". Only tags.pcm has tags for a format to fill in, so the lines of the other
  // files are the same in all three cases. none.txt is refused and keeps the title made from its
  // name.
  const std::vector<Case> cases = {
      {{},
       "yes\tZo\xc3\xab - Line1 Line2\t3:35.0\ttags.pcm\n"
       "yes\tTold\t0:04.0\ttold.pcm\n"
       "yes\tCaf\xc3\xa9\t-\tbad.pcm\n"
       "no\tnone\t-\tnone.txt\n"},
      {{"--title-format", "%t [%a, %y] %f"},
       "yes\tLine1 Line2 [Al, 1999] tags.pcm\t3:35.0\ttags.pcm\n"
       "yes\tTold\t0:04.0\ttold.pcm\n"
       "yes\tCaf\xc3\xa9\t-\tbad.pcm\n"
       "no\tnone\t-\tnone.txt\n"},
      // A format of no field the player told: its own title line.
      {{"--title-format", "%g"},
       "yes\tTold\t3:35.0\ttags.pcm\n"
       "yes\tTold\t0:04.0\ttold.pcm\n"
       "yes\tCaf\xc3\xa9\t-\tbad.pcm\n"
       "no\tnone\t-\tnone.txt\n"},
  };
  for (const Case &c : cases) {
    // The options go in front of the command word, so the empty set gives a plain "claims" run
    // with the default format.
    std::vector<std::string> args = c.options;
    for (const char *a :
         {"claims", "tags.pcm", "told.pcm", "bad.pcm", "none.txt"})
      args.push_back(a);
    auto r = vtest::run_cli(vtest::with_test_plugin(args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// The play run's title is built the same way: in the generic title format,
// through vell-host's stand-in of the player's title function.
TEST_F(CliClaims, PlayTitleInTheGenericFormat) {
  // This player has no songInfo branch, so the tags can only come from the play run itself. The
  // sleep puts them well ahead of the first audio byte. It never opens song.pcm, which is why the
  // test makes no such file.
  add_player("tagged",
             "case \"$1\" in\n"
             "isOurFile) exit 0;;\n"
             "play) printf 'tag artist A\\ntag title T\\n'"
             " >/dev/fd/$VELL_INFO_FD; sleep 0.2; head -c 4000 /dev/zero;;\n"
             "esac");
  // %p is the artist, %t the title and %e the extension, so the second format turns artist A,
  // title T and song.pcm into "T by A (pcm)".
  for (auto &[format, title] : std::vector<std::pair<std::string, std::string>>{
           {"%p - %t", "A - T"}, {"%t by %p (%e)", "T by A (pcm)"}}) {
    auto r = vtest::run_cli(vtest::with_test_plugin(
        {"--title-format", format, "play", "song.pcm"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("named: " + title + " (song.pcm)"), std::string::npos)
        << r.err;
  }
}

// A plugin without players refuses every file; vell-host says why, once,
// naming the directory, for play and claims alike.
TEST_F(CliClaims, NamesAPlayersDirectoryThatGivesNoPlayer) {
  struct Case {
    const char *what;
    // Changes the players directory before the two runs of its case. A failed ASSERT in it leaves
    // only the lambda; the loop below still goes on.
    std::function<void()> make;
    std::string says;  // "": no word of the directory
  };
  // The order matters, since each case starts from the directory the one before it left. The first
  // needs the fixture's directory still empty; "missing" removes sub before players because rmdir
  // takes only empty directories; the last takes the execute bits from the player that "one
  // player" added.
  const std::vector<Case> cases = {
      {"empty", [] {}, "the players directory players holds no players"},
      {"not a player in it", [] { ASSERT_EQ(mkdir("players/sub", 0755), 0); },
       "the players directory players holds no players"},
      {"missing",
       [] {
         ASSERT_EQ(rmdir("players/sub"), 0);
         ASSERT_EQ(rmdir("players"), 0);
       },
       "the players directory players is missing"},
      {"one player",
       [this] {
         ASSERT_EQ(mkdir("players", 0755), 0);
         add_player("none", "exit 1");
       },
       ""},
      {"its one player not executable",
       [] { ASSERT_EQ(chmod("players/none", 0644), 0); },
       "the players directory players holds one player, none, and it is not "
       "executable (chmod +x)"},
  };
  for (const Case &c : cases) {
    c.make();
    for (const char *command : {"claims", "play"}) {
      auto r = vtest::run_cli(
          vtest::with_test_plugin({command, "--dir", "players", "a.pcm"}));
      // An unclaimed file is a plain "no" for claims, which still exits 0, but for play it is a
      // file not played, hence 1. The std::string makes this a comparison of text and not of
      // pointers.
      EXPECT_EQ(r.status, command == std::string("play") ? 1 : 0) << r.err;
      const std::string line =
          "vell-host: " + c.says + ": no file can be claimed\n";
      // With a usable player in place, even one that refuses the file, the directory must not be
      // mentioned.
      if (c.says.empty())
        EXPECT_EQ(r.err.find("players directory"), std::string::npos)
            << c.what << ", " << command << ": " << r.err;
      else
        EXPECT_NE(r.err.find(line), std::string::npos)
            << c.what << ", " << command << ": " << r.err;
    }
  }
}

// One command line and what must come of it. The two texts are looked for with find, so an empty
// one matches any output and checks nothing.
struct UsageCase {
  // Also the last part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char *name;
  std::vector<std::string> args;
  int status;
  std::string err;  // part of standard error
  std::string out;  // part of standard output
};

// GoogleTest finds this by the argument's type and prints the case's name in place of its raw
// bytes.
void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one PluginTest has.
class CliUsage : public vtest::PluginTest,
                 public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsage, ExitStatusAndMessage) {
  const UsageCase &c = GetParam();
  auto r = vtest::run_cli(c.args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  // A usage error puts the usage text on standard error and leaves standard output empty, so a
  // pipe gets nothing. Help that was asked for is the reverse: standard output and status 0.
  if (c.status == 64) {
    EXPECT_NE(r.err.find("usage: vell-host"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
}

// Status 64 marks a command line that can't be accepted, 69 a well-formed one whose plugin won't
// load. "wav:" with no file name after it counts as an unknown output. Where the expected text
// ends in a newline, the end of the message is checked as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliUsage,
    ::testing::Values(
        UsageCase{"help", {"--help"}, 0, "", "usage: vell-host"},
        UsageCase{"help_has_exit_statuses", {"--help"}, 0, "", "64  usage"},
        UsageCase{
            "play_help", {"play", "--help"}, 0, "", "usage: vell-host play"},
        UsageCase{"check_extra_arg",
                  {"check-player", "p", "f", "g"},
                  64,
                  "check-player: unexpected argument g",
                  ""},
        UsageCase{"no_command", {}, 64, "no command", ""},
        UsageCase{"unknown_command", {"bogus"}, 64, "unknown command", ""},
        UsageCase{"bad_option", {"--loud", "claims", "a"}, 64, "--loud", ""},
        UsageCase{"plugin_without_path", {"--plugin"}, 64, "--plugin", ""},
        UsageCase{"play_no_files", {"play"}, 64, "no files", ""},
        UsageCase{"play_unknown_output",
                  {"play", "--output", "mp3", "a"},
                  64,
                  "unknown output",
                  ""},
        UsageCase{"play_wav_no_file",
                  {"play", "--output", "wav:", "a"},
                  64,
                  "unknown output",
                  ""},
        UsageCase{"play_bad_option", {"play", "--loud", "a"}, 64, "--loud", ""},
        UsageCase{"claims_no_files", {"claims"}, 64, "no files", ""},
        UsageCase{"about_with_args", {"about", "x"}, 64, "no arguments", ""},
        UsageCase{"check_one_arg",
                  {"check-player", "p"},
                  64,
                  "vell-host: check-player: PROGRAM FILE\n",
                  ""},
        UsageCase{"check_usage_line",
                  {"check-player", "--help"},
                  0,
                  "",
                  "usage: vell-host check-player [OPTIONS] PROGRAM FILE\n"},
        UsageCase{"option_twice",
                  {"play", "--output", "null", "--output", "raw", "a"},
                  64,
                  "vell-host: --output is given 2 times; once is all it "
                  "takes\n",
                  ""},
        UsageCase{"option_without_value",
                  {"play", "a", "--output"},
                  64,
                  "vell-host: --output needs its OUTPUT\n",
                  ""},
        UsageCase{"missing_plugin",
                  {"--plugin", "/nonexistent/libvell.so", "claims", "a"},
                  69,
                  "can't load the plugin",
                  ""}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
