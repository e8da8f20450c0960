// vell-host check-player against good and faulty players.
#include <signal.h>
#include <unistd.h>

#include "tests/host/cli_runner.h"
#include "tests/support/fixture.h"

namespace {

// Writes small shell players, runs `vell-host check-player` on them and compares its exit status
// and report with the expected ones. In the three table-driven suites a row's shell snippets
// become arms of one `case "$1"` script, and its report parts are looked up in `r.out`. The other
// tests need steps of their own, such as a signal sent in mid-run. Songs count as 176400 bytes a
// second and 4 bytes a frame; the byte, frame and millisecond figures in the tables follow from
// that, so a change to a song's size or to a snippet changes the expected text too.
struct CheckCase {
  // Also becomes the suffix of the test's name, so it must be unique in its table and hold nothing
  // but letters, digits and underscores, or GoogleTest rejects it.
  const char *name;
  std::string claim;  // shell code run for isOurFile
  std::string play;   // shell code run for play
  // Permission bits of the player script; 0644 makes a player that exists but can't be executed.
  int mode;
  // Expected exit status of the check: 0 for a verdict of OK, 1 for FAIL, 3 when the player
  // doesn't claim the file.
  int status;
  // Each entry is searched for on its own, so their order isn't checked. An entry that ends in a
  // newline also pins the end of its line: "verdict: OK\n" doesn't match "verdict: OK: not
  // claimed".
  std::vector<std::string> report;  // lines or parts of the report
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// A failure then names the row instead of dumping the struct's bytes.
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class CliCheckPlayer : public vtest::PluginTest,
                       public ::testing::WithParamInterface<CheckCase> {};

// The snippets go into the script unquoted, so they are shell code with `$1` as the request and
// `$2` as the file. A snippet must not contain a `;;` of its own, which would end its arm early.
TEST_P(CliCheckPlayer, Verdict) {
  const CheckCase &c = GetParam();
  add_player("p",
             "case \"$1\" in\nisOurFile) " + c.claim + ";;\nplay) " + c.play +
                 ";;\nesac",
             c.mode);
  // 1 MB, more than the pipe and the checker's short read together hold.
  vtest::write_file("song.pcm", vtest::pcm_bytes(1 << 20, 7));
  auto r = vtest::run_cli({"check-player", "players/p", "song.pcm"});
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  for (const std::string &line : c.report)
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // Nothing the player started outlives the check.
  if (vtest::exists("left.pid")) {
    // The rows that start a background `sleep` write its pid to left.pid; for the others the file
    // doesn't exist and this part is skipped. `stoi` stops at the newline that `echo` adds.
    pid_t left = std::stoi(vtest::read_file("left.pid"));
    EXPECT_TRUE(vtest::gone_within(left)) << "pid " << left << " survived";
    // Clean-up for the failing case: a survivor would otherwise sleep on for up to 100 s after the
    // test. If the process is gone already, the call just fails.
    kill(left, SIGKILL);
  }
}

// `exec` makes `cat` take over the shell's process, so the SIGPIPE that follows the closed pipe
// kills the player itself. The "good" row relies on it: with `cat` as a child, the shell could
// exit with a status instead of showing "killed by signal 13".
const char cat_file[] = "exec cat \"$2\"";
// A player that says what it is told to on the info channel and, started
// at VELL_START_MS, starts its file there plus shift_ms.
std::string speaking(const std::string &lines, int shift_ms = 0) {
  // `lines` is a printf format inside single quotes: it can't hold a quote, and a `%s` in it
  // becomes the start in ms. One ms is 176.4 bytes, hence `* 1764 / 10`, multiplied first because
  // shell arithmetic is integer. A start at 2000 skips 352800 bytes; with a shift of 100 it skips
  // 370440, which is 17640 bytes or 4410 frames too many. At start 0 the shift is left out, so the
  // plain run still plays the whole file. `tail -c +N` counts from 1, hence `skip + 1`.
  return "s=${VELL_START_MS:-0}\n"
         "printf '" +
         lines +
         "' $s >>/dev/fd/$VELL_INFO_FD\n"
         "skip=$(( s > 0 ? (s + " +
         std::to_string(shift_ms) +
         ") * 1764 / 10 : 0 ))\n"
         "tail -c +$((skip + 1)) \"$2\"";
}

// The song's 1048576 bytes are 262144 frames or 5944.308 ms; a stated 5944 ms is about 262130
// frames, hence "14 frames longer". 1001 bytes are 250 frames and one byte over. A start that says
// nothing counts as one at 0 ms: right for a player that ignores the offset, wrong for one that
// silently skips ahead. In "ignores_sigpipe", `cat` fails on the closed pipe, but the shell lives
// on in `sleep`. In "output_held_after_exit", `setsid` takes the sleeper out of the player's
// process group while it still holds the output open.
INSTANTIATE_TEST_SUITE_P(
    Players, CliCheckPlayer,
    ::testing::Values(
        CheckCase{"good",
                  "exit 0",
                  cat_file,
                  0755,
                  0,
                  {"claim: claimed (exit status 0)",
                   "play: 1048576 bytes of PCM, 5.944 s", "whole frames: yes",
                   "play: exit status 0", "closed the pipe",
                   "(killed by signal 13", "verdict: OK\n"}},
        CheckCase{"says_nothing",
                  "exit 0",
                  cat_file,
                  0755,
                  0,
                  {"info: says nothing on the info channel", "verdict: OK\n"}},
        CheckCase{"says_it_all_and_seeks",
                  "exit 0",
                  speaking("seekable\\nlength 5944\\ntitle A - B\\n"
                           "start %s\\n"),
                  0755,
                  0,
                  {"info: spoke before its first PCM",
                   "info: length 5944 ms; the PCM is 5944.308 ms, 14 frames "
                   "longer (within a frame)",
                   "info: title A - B",
                   "info: seek to 2000 ms: says it starts at 2000 ms",
                   "info: seek: the decode from the offset, byte for byte",
                   "verdict: OK\n"}},
        CheckCase{
            "says_a_wrong_length",
            "exit 0",
            speaking("length 7000\\n"),
            0755,
            1,
            {"info: length 7000 ms", "more than a frame", "info: doesn't seek",
             "verdict: FAIL: the length it says is not the length of "
             "its PCM\n"}},
        CheckCase{"seeks_to_the_wrong_place",
                  "exit 0",
                  speaking("seekable\\nlength 5944\\nstart %s\\n", 100),
                  0755,
                  1,
                  {"4410 frames shorter than the decode from there (more than "
                   "a frame off)",
                   "verdict: FAIL: a start at an offset doesn't land where "
                   "asked\n"}},
        // Said nothing of its start: taken as a start at the beginning.
        CheckCase{
            "seeks_but_says_nothing_of_it",
            "exit 0",
            speaking("seekable\\nlength 5944\\n"),
            0755,
            1,
            {"says nothing, so it starts at 0 ms", "doesn't land where asked"}},
        CheckCase{"ignores_the_offset_and_says_nothing_of_it",
                  "exit 0",
                  "printf 'seekable\\n' >>/dev/fd/$VELL_INFO_FD\n" +
                      std::string(cat_file),
                  0755,
                  0,
                  {"says nothing, so it starts at 0 ms",
                   "info: seek: the decode from the offset, byte for byte",
                   "verdict: OK\n"}},
        CheckCase{"odd_byte_count",
                  "exit 0",
                  "head -c 1001 \"$2\"",
                  0755,
                  1,
                  {"play: 1001 bytes", "whole frames: no",
                   "verdict: FAIL: output is not a whole number of frames\n"}},
        CheckCase{"claims_what_it_cannot_play",
                  "exit 0",
                  "echo 'cannot decode' >&2; exit 1",
                  0755,
                  1,
                  {"play: 0 bytes", "play: exit status 1",
                   "verdict: FAIL: claimed but produced no audio\n"}},
        CheckCase{"ignores_sigpipe",
                  "exit 0",
                  "trap '' PIPE; cat \"$2\" 2>/dev/null; exec >&-; sleep 30",
                  0755,
                  1,
                  {"kept running; killed", "killed its group",
                   "verdict: FAIL: does not exit when its output is closed "
                   "(ignores SIGPIPE?)\n"}},
        CheckCase{"leaves_children",
                  "exit 0",
                  "sleep 30 >/dev/null 2>&1 & exec cat \"$2\"",
                  0755,
                  1,
                  {"processes were left in its process group",
                   "verdict: FAIL: leaves processes behind in its process "
                   "group\n"}},
        CheckCase{
            "does_not_claim",
            "exit 1",
            cat_file,
            0755,
            3,
            {"claim: not claimed (exit status 1)", "verdict: OK: not claimed"}},
        CheckCase{"killed_during_claim",
                  "kill -9 $$",
                  cat_file,
                  0755,
                  3,
                  {"claim: not claimed (killed by signal 9"}},
        CheckCase{"claim_never_answers",
                  "exec sleep 60",
                  cat_file,
                  0755,
                  1,
                  {"claim: no answer within 10 s; killed",
                   "verdict: FAIL: the claim query doesn't answer\n"}},
        CheckCase{
            "claim_hangs_in_a_child",
            "sleep 100 & echo $! > left.pid; wait",
            cat_file,
            0755,
            1,
            {"claim: no answer within 10 s; killed",
             "claim: processes it started were still running; killed ",
             "(sleep)", "verdict: FAIL: the claim query doesn't answer\n"}},
        CheckCase{"claim_leaves_children",
                  "sleep 100 >/dev/null 2>&1 & echo $! > left.pid; exit 0",
                  cat_file,
                  0755,
                  1,
                  {"claim: claimed (exit status 0)", "(sleep)",
                   "verdict: FAIL: leaves processes behind after its claim "
                   "query\n"}},
        CheckCase{"output_held_after_exit",
                  "exit 0",
                  "head -c 4096 \"$2\"; setsid sleep 100 & echo $! > left.pid;"
                  " exit 0",
                  0755,
                  1,
                  {"play: 4096 bytes", "exited, but its output was still open",
                   "held open by ", " (sleep)",
                   "holds its output open: the song never ends",
                   "leaves processes behind outside its process group"}},
        CheckCase{
            "chatty_claim",
            "echo yes; exit 0",
            cat_file,
            0755,
            0,
            {"warning: printed 4 bytes on standard output", "verdict: OK\n"}},
        CheckCase{"stopped",
                  "exit 0",
                  "kill -STOP $$",
                  0755,
                  1,
                  {"play: stopped (state T) by SIGSTOP: ",
                   "close: stopped (state T) by SIGSTOP: ",
                   "verdict: FAIL: is stopped by SIGSTOP and never goes on\n"}},
        CheckCase{"wav_header",
                  "exit 0",
                  "printf 'RIFF\\044\\000\\000\\000WAVEfmt '; cat \"$2\"",
                  0755,
                  1,
                  {"play: the stream starts with a RIFF (WAV) header",
                   "verdict: FAIL: its output is a WAV file, not raw PCM"}},
        CheckCase{"silence",
                  "exit 0",
                  "head -c 8192 /dev/zero",
                  0755,
                  0,
                  {"play: note: every byte of the stream is 0: silence",
                   "verdict: OK\n"}},
        CheckCase{"not_executable",
                  "exit 0",
                  cat_file,
                  0644,
                  1,
                  {"can't be executed", "verdict: FAIL: can't be executed\n"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A start at an offset in songs longer than what a run keeps of a stream,
// and a start that lies about where it is.
struct SeekCase {
  const char *name;
  int seconds;       // the song's length
  // Used as the play arm of a script whose claim arm accepts any file, so these rows can differ in
  // nothing but how they play.
  std::string play;  // shell code run for play
  int status;
  std::vector<std::string> report;
};

void PrintTo(const SeekCase &c, std::ostream *os) { *os << c.name; }

class CliCheckSeek : public vtest::PluginTest,
                     public ::testing::WithParamInterface<SeekCase> {};

TEST_P(CliCheckSeek, Verdict) {
  const SeekCase &c = GetParam();
  add_player(
      "p", "case \"$1\" in\nisOurFile) exit 0;;\nplay) " + c.play + ";;\nesac");
  // The song is exactly `seconds` long, so a stated length of `seconds * 1000` ms is exact, with
  // no rounding as in the 1 MB song. For 240 s this writes 42336000 bytes.
  vtest::write_file(
      "song.pcm", vtest::pcm_bytes(static_cast<size_t>(c.seconds) * 176400, 5));
  auto r = vtest::run_cli({"check-player", "players/p", "song.pcm"});
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  for (const std::string &line : c.report)
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// Seeks exactly, and says so.
std::string seeking(int seconds) {
  // For 120 s and a start at 60000 ms, the player says "length 120000" and "start 60000" and skips
  // 10584000 bytes, exactly half of the file.
  return speaking("seekable\\nlength " + std::to_string(seconds * 1000) +
                  "\\nstart %s\\n");
}

// The start asked for is half the song in these rows: 60000 ms of 120 s, 120000 ms of 240 s, 5000
// ms of 10 s. Landing late by 100 ms leaves the stream 4410 frames short. The last row says "start
// 5000" but plays the file from its first byte, so it is 5000 ms or 220500 frames too long: what
// the player says isn't enough, the PCM has to agree.
INSTANTIATE_TEST_SUITE_P(
    Songs, CliCheckSeek,
    ::testing::Values(
        SeekCase{"two_minutes",
                 120,
                 seeking(120),
                 0,
                 {"info: seek to 60000 ms: says it starts at 60000 ms",
                  "info: seek: the decode from the offset, byte for byte over "
                  "the 59.907 s compared, and as long",
                  "verdict: OK\n"}},
        SeekCase{"four_minutes",
                 240,
                 seeking(240),
                 0,
                 {"info: seek to 120000 ms: says it starts at 120000 ms",
                  "info: seek: compared with a new decode from the beginning, "
                  "from 119.907 s on",
                  "byte for byte over the 59.907 s compared, and as long",
                  "verdict: OK\n"}},
        SeekCase{"four_minutes_landing_late",
                 240,
                 speaking("seekable\\nlength 240000\\nstart %s\\n", 100),
                 1,
                 {"info: seek: lands 4410 frames after the asked place, 4410 "
                  "frames shorter than the decode from there (more than a "
                  "frame off)",
                  "verdict: FAIL: a start at an offset doesn't land where "
                  "asked\n"}},
        // Says it starts where it was asked to, and plays from the start.
        SeekCase{"says_it_starts_there_but_starts_at_0",
                 10,
                 "printf 'seekable\\nlength 10000\\nstart %s\\n' "
                 "${VELL_START_MS:-0} >>/dev/fd/$VELL_INFO_FD\n" +
                     std::string(cat_file),
                 1,
                 {"info: seek to 5000 ms: says it starts at 5000 ms",
                  "info: seek: lands 220500 frames before the asked place, "
                  "220500 frames longer than the decode from there",
                  "verdict: FAIL: a start at an offset doesn't land where "
                  "asked\n"}}),
    [](const auto &info) { return std::string(info.param.name); });

using CliCheckPlayerLaunch = vtest::PluginTest;

// A script saved with DOS line ends asks for "/bin/sh\r", which the kernel
// reports as a missing file; the check says what it is.
TEST_F(CliCheckPlayerLaunch, ScriptWithDosLineEnds) {
  // The script is written byte for byte, with its first line, because the CR after `/bin/sh` is
  // what is tested. Mode 0755 rules out the permission bits as the reason for the failure.
  vtest::write_file("players/p", "#!/bin/sh\r\nexit 0\r\n", 0755);
  // An empty song is enough here: the script can't be executed, so nothing gets as far as reading
  // it.
  vtest::write_file("song.pcm", "");
  auto r = vtest::run_cli({"check-player", "players/p", "song.pcm"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("verdict: FAIL: can't be executed: its lines end in "
                       "CR LF (DOS line ends)"),
            std::string::npos)
      << r.out;
  // The system's own message would point at a missing file although the script is there, so it
  // must not reach the report.
  EXPECT_EQ(r.out.find("No such file"), std::string::npos) << r.out;
}

// Ctrl-C ends the check, and with it a player that ignores every signal
// but SIGKILL.
TEST_F(CliCheckPlayerLaunch, InterruptEndsThePlayer) {
  // Ignored signals stay ignored across `exec`, so the `sleep` ignores them too, and `exec` keeps
  // the pid, so left.pid names the process that has to die. The trap comes before the `echo`: once
  // the pid can be read, the signals are already ignored.
  add_player("p",
             "case \"$1\" in\nisOurFile) exit 0;;\n"
             "play) trap '' PIPE INT TERM HUP; echo $$ > left.pid;"
             " exec sleep 60;;\nesac");
  vtest::write_file("song.pcm", "");
  // Started in the background, since the test has to send a signal while the check is still
  // running; `finish_cli` collects the status and the two output files afterwards.
  pid_t cli = vtest::start_cli({"check-player", "players/p", "song.pcm"},
                               "cli.out", "cli.err");
  ASSERT_TRUE(vtest::wait_for_file("left.pid"));
  pid_t player = 0;
  // The shell creates left.pid before `echo` writes to it, so the file can exist and still be
  // empty. The pid is taken once the closing newline is there, never from a partial write; the
  // loop gives up after 1000 tries, 1 ms or more apart.
  for (int i = 0; i < 1000 && player <= 0; i++) {
    std::string pid = vtest::read_file("left.pid");
    if (!pid.empty() && pid.back() == '\n') player = std::stoi(pid);
    usleep(1000);
  }
  // Has to end the test when no pid was read: `kill(0, SIGKILL)` further down would hit the test's
  // own process group.
  ASSERT_GT(player, 0);
  ASSERT_EQ(kill(cli, SIGINT), 0);
  auto r =
      vtest::finish_cli(cli, "cli.out", "cli.err", std::chrono::seconds(20));
  // 130 is 128 plus SIGINT's number, 2, the shell's convention for an interrupted command.
  EXPECT_EQ(r.status, 130) << r.out << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  // Asked at once, with no grace period: the player must be dead by the time the check has exited.
  EXPECT_FALSE(vtest::process_alive(player)) << "the player outlived the check";
  kill(player, SIGKILL);
}

// `$#` doesn't count `$0`, so the argv of three gives 2. A wrong argument or an open standard
// input makes the player exit with 1 before any PCM, so status 0 together with 4096 bytes shows
// that both conditions held.
TEST_F(CliCheckPlayerLaunch, ArgumentsAndClosedInput) {
  // The play launch's argv is "foo", "play", FILE, with standard input
  // closed; a path with shell metacharacters arrives as one argument.
  add_player("p",
             "case \"$1\" in\nisOurFile) exit 0;;\n"
             "play) [ \"$#\" = 2 ] && [ \"$2\" = \"$WANT\" ] || exit 1\n"
             "  [ -e /proc/$$/fd/0 ] && exit 1\n"
             "  cat \"$2\";;\nesac");
  // Spaces, quotes, `$c` and backticks: a shell that parsed this name again would split it or
  // expand it, and `$2` would no longer equal `$WANT`.
  std::string name = "a 'b' $c `d`.pcm";
  vtest::write_file(name, vtest::pcm_bytes(4096, 9));
  // The name reaches the player through the inherited environment, so it needs no quoting inside
  // the script. It is unset again right after the run, so that later tests in this process don't
  // inherit it.
  setenv("WANT", name.c_str(), 1);
  auto r = vtest::run_cli({"check-player", "players/p", name});
  unsetenv("WANT");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("play: 4096 bytes"), std::string::npos) << r.out;
}

// The songInfo query, for a player that offers it in its claim: bounded,
// and telling what the play run tells, in UTF-8.
struct SongInfoCheck {
  const char *name;
  bool offered;           // says songinfo in its claim
  // This arm is in the script even when the claim doesn't offer the query, so "not_offered" has a
  // good answer ready and the report must still say that it wasn't offered.
  std::string song_info;  // shell code run for songInfo
  // Pasted into a single-quoted printf format, so it can't hold a quote or a bare `%`; printf
  // turns `\n` and octal escapes into bytes.
  std::string said;       // what its play run says on the info channel
  int status;
  std::vector<std::string> report;
};

void PrintTo(const SongInfoCheck &c, std::ostream *os) { *os << c.name; }

class CliCheckSongInfo : public vtest::PluginTest,
                         public ::testing::WithParamInterface<SongInfoCheck> {};

TEST_P(CliCheckSongInfo, Verdict) {
  const SongInfoCheck &c = GetParam();
  // The offer is a line on the info channel, not on standard output, and has to come before the
  // claim's `exit 0`.
  std::string offer = c.offered ? "echo songinfo >/dev/fd/$VELL_INFO_FD; " : "";
  add_player("p", "case \"$1\" in\nisOurFile) " + offer +
                      "exit 0;;\nplay) printf '" + c.said +
                      "' >/dev/fd/$VELL_INFO_FD; exec cat \"$2\";;\n"
                      "songInfo) " +
                      c.song_info + ";;\nesac");
  // The same 1 MB as in the first suite, 5944 ms long, which is the length that `tells` states.
  vtest::write_file("song.pcm", vtest::pcm_bytes(1 << 20, 7));
  auto r = vtest::run_cli({"check-player", "players/p", "song.pcm"});
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  for (const std::string &line : c.report)
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// Serves both as what the play run says and as the body of `answer`, so the two agree by
// construction. `tag title` is not the plain `title` line: the report expects "title none" next to
// "title B".
const std::string tells = "length 5944\\ntag artist A\\ntag title B\\n";
// Built from `tells`, so it must stay below it: globals in one file are initialized in the order
// of their definitions.
const std::string answer = "printf '" + tells + "' >/dev/fd/$VELL_INFO_FD";

// "hangs" gives a complete answer and then sleeps: answering isn't enough, the query must also end
// within its second. "floods" repeats a 12-byte line and passes 65536 bytes at the 5462nd. `\351`
// and `\353` are single Latin-1 bytes (0xE9, 0xEB) that open a three-byte sequence in UTF-8, so a
// newline right after them makes the text invalid. "latin1_title" says the same in both runs, so
// its failure comes from the encoding and not from a mismatch; "latin1_tag_in_play" offers no
// query, so there the play run alone is at fault.
INSTANTIATE_TEST_SUITE_P(
    Players, CliCheckSongInfo,
    ::testing::Values(
        SongInfoCheck{
            "answers_as_it_plays",
            true,
            answer,
            tells,
            0,
            {"songinfo: answered in", "(exit status 0)",
             "songinfo: length 5944 ms, title none, artist A, "
             "title B\n",
             "songinfo: the same as the play run tells", "verdict: OK\n"}},
        SongInfoCheck{"not_offered",
                      false,
                      answer,
                      tells,
                      0,
                      {"songinfo: not offered", "verdict: OK\n"}},
        SongInfoCheck{
            "answers_otherwise",
            true,
            "printf 'length 1000\\n' >/dev/fd/$VELL_INFO_FD",
            tells,
            1,
            {"songinfo: length 1000 ms, title none\n",
             "songinfo: the play run tells length 5944 ms",
             "verdict: FAIL: the songInfo query tells another length or "
             "title than the play run\n"}},
        SongInfoCheck{"hangs",
                      true,
                      answer + "; exec sleep 30",
                      tells,
                      1,
                      {"songinfo: no answer within 1.0 s",
                       "verdict: FAIL: the songInfo query doesn't answer "
                       "within a second\n"}},
        SongInfoCheck{"floods",
                      true,
                      "yes 'length 5944' >/dev/fd/$VELL_INFO_FD",
                      tells,
                      1,
                      {"songinfo: more than 65536 bytes",
                       "verdict: FAIL: the songInfo query floods its info "
                       "channel\n"}},
        SongInfoCheck{"latin1_title",
                      true,
                      "printf 'title Caf\\351\\n' >/dev/fd/$VELL_INFO_FD",
                      "title Caf\\351\\n",
                      1,
                      {"info: the title is not valid UTF-8",
                       "songinfo: the title is not valid UTF-8",
                       "verdict: FAIL: the title it tells is not UTF-8\n"}},
        SongInfoCheck{"latin1_tag_in_play",
                      false,
                      "true",
                      "tag artist Zo\\353\\n",
                      1,
                      {"info: the tag artist is not valid UTF-8",
                       "verdict: FAIL: the tag artist it tells is not "
                       "UTF-8\n"}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
