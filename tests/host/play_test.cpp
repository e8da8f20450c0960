// vell-host play, run as a process against the test copy of the plugin.
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "tests/host/cli_runner.h"
#include "tests/support/fixture.h"

namespace {

std::string shell_quoted(const std::string &s) {
  std::string q = "'";
  for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

// Shell words for vell-host with the test plugin and args.
std::string host_command(const std::vector<std::string> &args) {
  std::string cmd = shell_quoted(VELL_HOST);
  for (const std::string &a : vtest::with_test_plugin(args))
    cmd += " " + shell_quoted(a);
  return cmd;
}

// Claims *.pcm and plays such a file by copying it: the test knows every
// byte the player produces.
const char pcm_player[] =
    "case \"$1\" in\n"
    "isOurFile) case \"$2\" in *.pcm) exit 0;; esac; exit 1;;\n"
    "play) exec cat \"$2\";;\n"
    "esac\n";

class CliPlay : public vtest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    add_player("pcm", pcm_player);
    add_media("a.pcm", vtest::pcm_bytes(88200, 1));     // 0.5 s
    add_media("b.pcm", vtest::pcm_bytes(10000, 2));     // not a block multiple
    add_media("c.pcm", vtest::pcm_bytes(4 * 2048, 3));  // a block multiple
    add_media("odd.pcm", vtest::pcm_bytes(1001, 4));    // ends inside a frame
    add_media("x.txt", "not audio\n");
  }
  void add_media(const std::string &name, const std::string &bytes) {
    vtest::write_file(name, bytes);
    media[name] = bytes;
  }
  std::map<std::string, std::string> media;
};

struct PlayCase {
  const char *name;
  std::string output;  // the --output argument
  std::vector<std::string> files;
  int status;
  std::vector<std::string> expect;    // files whose PCM the output holds
  std::vector<std::string> messages;  // on standard error
};

void PrintTo(const PlayCase &c, std::ostream *os) { *os << c.name; }

class CliPlayOutputs : public CliPlay,
                       public ::testing::WithParamInterface<PlayCase> {};

std::string whole_frames(const std::string &s) {
  return s.substr(0, s.size() - s.size() % 4);
}

TEST_P(CliPlayOutputs, OutputHoldsThePlaylist) {
  const PlayCase &c = GetParam();
  std::vector<std::string> args = {"play", "--output", c.output};
  args.insert(args.end(), c.files.begin(), c.files.end());
  auto r = vtest::run_cli(vtest::with_test_plugin(args));
  EXPECT_EQ(r.status, c.status) << r.err;
  for (const std::string &m : c.messages)
    EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;

  // A WAV file takes whole frames only: a stream that ends inside a frame
  // loses its partial frame, and the next stream starts on a frame.
  std::string expected, expected_frames;
  for (const std::string &f : c.expect) {
    expected += media[f];
    expected_frames += whole_frames(media[f]);
  }
  if (c.output == "raw") {
    EXPECT_EQ(r.out.size(), expected.size());
    EXPECT_TRUE(r.out == expected) << "standard output isn't the PCM";
    return;
  }
  EXPECT_EQ(r.out, "");
  if (c.output != "wav:out.wav") return;
  vtest::WavFile w = vtest::read_wav("out.wav");
  if (c.expect.empty()) {
    EXPECT_FALSE(w.opened) << "nothing played, yet a WAV file was made";
    return;
  }
  ASSERT_TRUE(w.opened);
  EXPECT_EQ(w.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.rate, 44100);
  EXPECT_EQ(w.frames, static_cast<long>(expected_frames.size() / 4));
  EXPECT_TRUE(w.bytes == expected_frames) << "the samples differ";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliPlayOutputs,
    ::testing::Values(
        PlayCase{"wav_one",
                 "wav:out.wav",
                 {"a.pcm"},
                 0,
                 {"a.pcm"},
                 {"playing: a (a.pcm)", "done: a, 0.50 s"}},
        PlayCase{"wav_in_order",
                 "wav:out.wav",
                 {"b.pcm", "a.pcm", "c.pcm"},
                 0,
                 {"b.pcm", "a.pcm", "c.pcm"},
                 {}},
        PlayCase{"wav_partial_frame",
                 "wav:out.wav",
                 {"odd.pcm", "b.pcm"},
                 0,
                 {"odd.pcm", "b.pcm"},
                 {}},
        PlayCase{"raw_in_order",
                 "raw",
                 {"a.pcm", "odd.pcm", "c.pcm"},
                 0,
                 {"a.pcm", "odd.pcm", "c.pcm"},
                 {}},
        PlayCase{"null", "null", {"a.pcm"}, 0, {}, {"done: a, 0.50 s"}},
        PlayCase{"unclaimed_is_skipped",
                 "wav:out.wav",
                 {"a.pcm", "x.txt", "b.pcm"},
                 1,
                 {"a.pcm", "b.pcm"},
                 {"x.txt: no player claims it"}},
        PlayCase{"nothing_claimed", "wav:out.wav", {"x.txt"}, 1, {}, {}},
        // Claimed by its extension, but there is nothing to play.
        PlayCase{"no_audio",
                 "wav:out.wav",
                 {"a.pcm", "missing.pcm", "b.pcm"},
                 1,
                 {"a.pcm", "b.pcm"},
                 {"vell-host: missing.pcm: no audio came from its player",
                  "done: b, "}}),
    [](const auto &info) { return std::string(info.param.name); });

// A WAV file that can't be made is told once, before any file is asked
// about or played.
TEST_F(CliPlay, UnwritableWavIsToldOnceUpFront) {
  auto r = vtest::run_cli(
      vtest::with_test_plugin({"play", "--output", "wav:no-such-dir/out.wav",
                               "x.txt", "a.pcm", "b.pcm"}));
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err,
            "vell-host: no-such-dir/out.wav: No such file or directory\n");
}

// "wav:-" and "wav:/dev/stdout" are our standard output: to a file, a WAV
// file like any; to a pipe or a FIFO, which can't seek back to the header,
// a stream whose header leaves the length open, which readers take to the
// end.
TEST_F(CliPlay, WavToStandardOutputAPipeAndAFifo) {
  const std::string expect = media["a.pcm"] + whole_frames(media["b.pcm"]);
  for (const char *name : {"wav:-", "wav:/dev/stdout"}) {
    auto r = vtest::run_cli(
        vtest::with_test_plugin({"play", "--output", name, "a.pcm", "b.pcm"}));
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    vtest::WavFile w = vtest::read_wav("cli.out");
    EXPECT_EQ(w.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16) << name;
    EXPECT_TRUE(w.bytes == expect) << name << " to a file: not the PCM";

    std::string run =
        "{ " + host_command({"play", "--output", name, "a.pcm", "b.pcm"}) +
        " 2>cli.err; echo $? > status; } | cat > pipe.wav";
    ASSERT_EQ(system(run.c_str()), 0);
    EXPECT_EQ(vtest::read_file("status"), "0\n") << vtest::read_file("cli.err");
    w = vtest::read_wav("pipe.wav");
    EXPECT_EQ(w.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << name;
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.frames, static_cast<long>(expect.size() / 4)) << name;
    EXPECT_TRUE(w.bytes == expect) << name << " to a pipe: not the PCM";
  }

  ASSERT_EQ(mkfifo("out.fifo", 0600), 0);
  std::string got;
  std::thread reader([&] { got = vtest::read_file("out.fifo"); });
  auto r = vtest::run_cli(vtest::with_test_plugin(
      {"play", "--output", "wav:out.fifo", "a.pcm", "b.pcm"}));
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  vtest::write_file("fifo.wav", got);
  EXPECT_TRUE(vtest::read_wav("fifo.wav").bytes == expect)
      << "through a FIFO: not the PCM";
}

// Started with standard output closed, "raw" and "wav:-" have nowhere to
// go; the descriptor that would take number 1 is not theirs.
TEST_F(CliPlay, NoStandardOutputForThePcm) {
  for (const char *name : {"raw", "wav:-"}) {
    std::string run = host_command({"play", "--output", name, "a.pcm"}) +
                      " >&- 2>cli.err; echo $? > status";
    ASSERT_EQ(system(run.c_str()), 0);
    EXPECT_EQ(vtest::read_file("status"), "2\n") << name;
    std::string err = vtest::read_file("cli.err");
    EXPECT_NE(err.find("vell-host: standard output is closed"),
              std::string::npos)
        << name << ": " << err;
    EXPECT_EQ(err.find("playing:"), std::string::npos) << name << ": " << err;
  }
}

// Options may come before or after the files and the command, and "--"
// ends them.
TEST_F(CliPlay, OptionsStandAnywhere) {
  add_player("pcm",
             "case \"$1\" in\nisOurFile) exit 0;;\n"
             "play) exec cat -- \"$2\";;\nesac");
  add_media("--odd.pcm", vtest::pcm_bytes(4000, 6));
  const std::vector<std::vector<std::string>> lines = {
      {"play", "a.pcm", "--output", "wav:out.wav"},
      {"play", "a.pcm", "--output=wav:out.wav", "--realtime"},
      {"play", "--output", "wav:out.wav", "a.pcm", "--plugin",
       VELL_TEST_PLUGIN},
      {"play", "--output", "wav:out.wav", "--", "a.pcm", "--odd.pcm"},
  };
  for (const auto &args : lines) {
    unlink("out.wav");
    std::vector<std::string> full = args;
    if (std::find(args.begin(), args.end(), "--plugin") == args.end())
      full = vtest::with_test_plugin(args);
    auto r = vtest::run_cli(full);
    std::string expect = media["a.pcm"];
    if (args.back() == "--odd.pcm") expect += media["--odd.pcm"];
    EXPECT_EQ(r.status, 0) << full[2] << " ... " << full.back() << "\n"
                           << r.err;
    EXPECT_TRUE(vtest::read_wav("out.wav").bytes == expect)
        << "the WAV file doesn't hold the files: " << r.err;
  }
}

TEST_F(CliPlay, RealtimeTakesAboutTheStreamsDuration) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = vtest::run_cli(vtest::with_test_plugin(
      {"play", "--realtime", "--output", "wav:out.wav", "a.pcm"}));
  double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_EQ(r.status, 0) << r.err;
  // 0.5 s of audio through a sound card's pace; far more would mean the
  // drain stalls.
  EXPECT_GE(took, 0.4);
  EXPECT_LT(took, 10.0);
  EXPECT_TRUE(vtest::read_wav("out.wav").bytes == media["a.pcm"]);
}

// Whether heard is the songs, whole and in order, each followed by nothing
// but silence (what played of the silence the plugin writes behind a song's
// end until the end has played).
bool songs_with_silence_after(const std::string &heard,
                              const std::vector<std::string> &songs) {
  size_t at = 0;
  for (size_t i = 0; i < songs.size(); i++) {
    if (heard.compare(at, songs[i].size(), songs[i]) != 0) return false;
    at += songs[i].size();
    size_t next = heard.size();
    if (i + 1 < songs.size()) {
      // The next song begins where it matches after silence only.
      for (next = at; next < heard.size() && heard[next] == '\0'; next++)
        if (heard.compare(next, songs[i + 1].size(), songs[i + 1]) == 0) break;
    }
    if (heard.find_first_not_of('\0', at) < next) return false;
    at = next;
  }
  return true;
}

// Through the host's own real-time output, as it behaves: every song of the
// playlist is heard, whole and in order, and nothing is said to be lost.
// The song ends when the output's clock shows its end played, however
// loaded the machine, and the time said is the song's.
TEST_F(CliPlay, HostAlsaOutputHearsEverySong) {
  auto r = vtest::run_cli(
      vtest::with_test_plugin({"play", "--output", "host-alsa:wav:out.wav",
                               "b.pcm", "a.pcm", "c.pcm"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("ALSA output played"), std::string::npos) << r.err;
  EXPECT_TRUE(songs_with_silence_after(
      vtest::read_wav("out.wav").bytes,
      {media["b.pcm"], media["a.pcm"], media["c.pcm"]}))
      << "the WAV file doesn't hold what was played: " << r.err;
  EXPECT_NE(r.err.find("done: a, 0.50 s"), std::string::npos) << r.err;
  // What it plays goes to a file or a stream, not to another device.
  auto bad = vtest::run_cli(
      vtest::with_test_plugin({"play", "--output", "host-alsa:alsa", "a.pcm"}));
  EXPECT_EQ(bad.status, 64) << bad.err;
}

// A player that would stream for ever; the run ends only by a signal.
const char endless_player[] =
    "case \"$1\" in\n"
    "isOurFile) exit 0;;\n"
    "play) echo $$ > player.pid; exec cat /dev/zero;;\n"
    "esac\n";

class CliPlayInterrupted : public CliPlay,
                           public ::testing::WithParamInterface<int> {};

TEST_P(CliPlayInterrupted, StopsThePlayerAndCompletesTheWav) {
  add_player("pcm", endless_player);
  pid_t cli = vtest::start_cli(
      vtest::with_test_plugin(
          {"play", "--realtime", "--output", "wav:out.wav", "endless.pcm"}),
      "cli.out", "cli.err");
  ASSERT_TRUE(vtest::wait_for_file("player.pid"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(cli, GetParam()), 0);
  auto r =
      vtest::finish_cli(cli, "cli.out", "cli.err", std::chrono::seconds(10));
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;

  pid_t player = std::stoi(vtest::read_file("player.pid"));
  EXPECT_FALSE(vtest::process_alive(player));
  EXPECT_NE(kill(-player, 0), 0) << "the player's group outlived the run";

  // The header was completed: it describes exactly the data that follows.
  vtest::WavFile w = vtest::read_wav("out.wav");
  ASSERT_TRUE(w.opened);
  EXPECT_GT(w.frames, 0);
  struct stat st {};
  ASSERT_EQ(stat("out.wav", &st), 0);
  EXPECT_EQ(static_cast<long>(w.bytes.size()), w.frames * 4);
  // The header holds the room an RF64 header would take: 112 bytes.
  EXPECT_LE(w.frames * 4, st.st_size);
  EXPECT_GE(w.frames * 4 + 128, st.st_size);
}

// A closed terminal (SIGHUP) and a SIGTERM end the run as Ctrl-C does.
INSTANTIATE_TEST_SUITE_P(Signals, CliPlayInterrupted,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto &info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// On a terminal the elapsed time is one line that updates itself.
TEST_F(CliPlay, LiveProgressOnATerminal) {
  if (system("command -v script >/dev/null") != 0)
    GTEST_SKIP() << "needs script(1) for a terminal";
  std::string cmd = host_command({"play", "--realtime", "a.pcm"});
  std::string run = "script -qec " + shell_quoted(cmd) + " /dev/null > tty.out";
  ASSERT_EQ(system(run.c_str()), 0);
  std::string tty = vtest::read_file("tty.out");
  EXPECT_NE(tty.find("\r\033[Kplaying: a (a.pcm)  0:00.0"), std::string::npos)
      << tty;
  EXPECT_NE(tty.find("\r\033[Kplaying: a (a.pcm)  0:00.2"), std::string::npos)
      << tty;
  EXPECT_NE(tty.find("\r\033[Kdone: a, 0.50 s\r\n"), std::string::npos) << tty;
  EXPECT_EQ(tty.find("playing: a (a.pcm)\r\n"), std::string::npos) << tty;
}

// What the player tells of its song is shown, however soon the song ends:
// into the null and WAV outputs a short song is over within a poll.
TEST_F(CliPlay, ShowsTheTitleThePlayerTold) {
  add_player("pcm",
             "case \"$1\" in\nisOurFile) exit 0;;\n"
             "play) printf 'length 500\\ntitle Artist - Song\\n' "
             ">>/dev/fd/$VELL_INFO_FD; exec cat \"$2\";;\nesac");
  for (const char *output : {"null", "wav:out.wav"})
    for (int run = 0; run < 5; run++) {
      unlink("out.wav");
      auto r = vtest::run_cli(
          vtest::with_test_plugin({"play", "--output", output, "a.pcm"}));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("named: Artist - Song (a.pcm), 0:00.5\n"),
                std::string::npos)
          << output << ", run " << run << ":\n"
          << r.err;
      EXPECT_NE(r.err.find("done: Artist - Song, 0.50 s\n"), std::string::npos)
          << output << ", run " << run << ":\n"
          << r.err;
    }
}

// What vell-host says of a command line or a file it can't play: one line
// of the user's own words.
struct MessageCase {
  const char *name;
  std::vector<std::string> args;  // after "play"
  int status;
  std::string err;  // the whole of standard error
};

void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }

class CliPlayMessages : public CliPlay,
                        public ::testing::WithParamInterface<MessageCase> {};

TEST_P(CliPlayMessages, OneLine) {
  const MessageCase &c = GetParam();
  std::vector<std::string> args = {"play"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  auto r = vtest::run_cli(vtest::with_test_plugin(args));
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
}

const std::string whole_seconds =
    "vell-host: --start takes whole seconds, 0 to 2147483: not ";

INSTANTIATE_TEST_SUITE_P(
    Cases, CliPlayMessages,
    ::testing::Values(MessageCase{"missing_file",
                                  {"gone.flac"},
                                  1,
                                  "vell-host: gone.flac: no such file\n"},
                      MessageCase{"in_a_missing_directory",
                                  {"gone/song.flac"},
                                  1,
                                  "vell-host: gone/song.flac: no such file\n"},
                      MessageCase{"refused",
                                  {"x.txt"},
                                  1,
                                  "vell-host: x.txt: no player claims it\n"},
                      MessageCase{"start_not_whole",
                                  {"--start", "7.5", "a.pcm"},
                                  64,
                                  whole_seconds + "7.5\n"},
                      MessageCase{"start_negative",
                                  {"--start", "-3", "a.pcm"},
                                  64,
                                  whole_seconds + "-3\n"},
                      MessageCase{"start_too_far",
                                  {"a.pcm", "--start", std::string(300, '9')},
                                  64,
                                  whole_seconds + std::string(300, '9') + "\n"},
                      MessageCase{"start_not_a_number",
                                  {"--start=soon", "a.pcm"},
                                  64,
                                  whole_seconds + "soon\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// The plugin's children write to vell-host's descriptor 1: the file tool's
// MIME test, a player's chatter in its claim.  None of it reaches the
// user unless asked for, and then on standard error.
TEST_F(CliPlay, PluginStdoutOnlyWhenAsked) {
  add_player("chatty",
             "case \"$1\" in isOurFile) echo claim chatter; exit 1;; esac");
  auto quiet = vtest::run_cli(
      vtest::with_test_plugin({"play", "--output", "raw", "a.pcm"}));
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("claim chatter"), std::string::npos) << quiet.err;
  EXPECT_EQ(quiet.err.find("/dev/zero"), std::string::npos) << quiet.err;
  EXPECT_TRUE(quiet.out == media["a.pcm"]) << "standard output isn't the PCM";

  auto shown = vtest::run_cli(vtest::with_test_plugin(
      {"play", "--plugin-stdout", "--output", "raw", "a.pcm"}));
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.err.find("claim chatter\n"), std::string::npos) << shown.err;
  EXPECT_TRUE(shown.out == media["a.pcm"]) << "standard output isn't the PCM";
}

// On a terminal: raw PCM and a WAV stream are refused as onto a closed
// standard output, and a note in the middle of a song takes the live
// line's place rather than leaving it behind.
TEST_F(CliPlay, OnATerminal) {
  if (system("command -v script >/dev/null") != 0)
    GTEST_SKIP() << "needs script(1) for a terminal";
  for (const char *output : {"raw", "wav:-"}) {
    std::string cmd = host_command({"play", "--output", output, "a.pcm"}) +
                      "; echo status $?";
    std::string run =
        "script -qec " + shell_quoted(cmd) + " /dev/null > tty.out";
    ASSERT_EQ(system(run.c_str()), 0);
    std::string tty = vtest::read_file("tty.out");
    EXPECT_NE(tty.find("vell-host: standard output is a terminal: send the "),
              std::string::npos)
        << output << ": " << tty;
    EXPECT_NE(tty.find("status 2\r\n"), std::string::npos) << tty;
    EXPECT_LT(tty.size(), 1000u) << output << ": the PCM reached the terminal";
  }

  // The pcm player doesn't seek.
  std::string cmd =
      host_command({"play", "--realtime", "--start", "1", "a.pcm"});
  std::string run = "script -qec " + shell_quoted(cmd) + " /dev/null > tty.out";
  ASSERT_EQ(system(run.c_str()), 0);
  std::string tty = vtest::read_file("tty.out");
  EXPECT_NE(tty.find("\r\033[Kvell-host: a.pcm: its player can't start at an "
                     "offset\r\n\r\033[Kplaying: a (a.pcm)  0:00."),
            std::string::npos)
      << tty;
  EXPECT_EQ(tty.find("0\r\nvell-host"), std::string::npos) << tty;
  EXPECT_NE(tty.find("\r\033[Kdone: a, 0.50 s\r\n"), std::string::npos) << tty;
}

// A reader that goes away ends the run: the player is stopped, the rest of
// the playlist is not played.
TEST_F(CliPlay, RawToAClosedPipe) {
  add_player("pcm",
             "case \"$1\" in\nisOurFile) exit 0;;\n"
             "play) echo $$ >> players.pid; exec cat /dev/zero;;\nesac");
  std::string cmd =
      host_command({"play", "--output", "raw", "one.pcm", "two.pcm"});
  std::string run = "{ " + cmd +
                    " 2>cli.err; echo $? > status; } | head -c 100000 "
                    ">/dev/null";
  ASSERT_EQ(system(run.c_str()), 0);
  EXPECT_EQ(vtest::read_file("status"), "2\n");
  std::string err = vtest::read_file("cli.err");
  EXPECT_NE(err.find("one.pcm: output failed: standard output"),
            std::string::npos)
      << err;
  std::string pids = vtest::read_file("players.pid");
  ASSERT_FALSE(pids.empty());
  EXPECT_EQ(pids.find('\n'), pids.size() - 1) << "the playlist went on";
  EXPECT_FALSE(vtest::process_alive(std::stoi(pids)));
}

}  // namespace
