// Every format of examples/formats.txt through the real plugin and
// vell-host, with every example player installed in one players directory:
// each file is played by the player its row names, whether the generic
// player comes first or last in the directory's order, with the right
// length, tones and samples; all of them in one playlist, where the plugin
// starts some players by what it learnt from the files before; check-player
// passes each player on its file; nothing that is not audio is claimed.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/check/check_info.h"
#include "tests/e2e/pcm.h"
#include "tests/support/fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string players_src =
    std::string(VELL_SOURCE_DIR) + "/examples/players";
const std::string media = VELL_FORMATS_MEDIA;
constexpr long frames = 44100L * VELL_FORMATS_SECONDS;
// What the example players play of a song that never ends.
constexpr long endless_frames = 44100L * 150;
// The player that decodes everything, and so must yield to the others.
const std::string generic = "ffmpeg-player";

struct Format {
  std::string name, file, player, kind;
  long slack = 0;  // how far the length may be off, in frames
};

void PrintTo(const Format &f, std::ostream *os) { *os << f.name; }

// The rows of examples/formats.txt.
std::vector<Format> formats() {
  std::vector<Format> rows;
  std::ifstream table(std::string(VELL_SOURCE_DIR) + "/examples/formats.txt");
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Format f;
    std::string slack;
    if (!(fields >> f.name >> f.file >> f.player >> f.kind >> slack)) continue;
    f.slack = slack == "-" ? 0 : std::stol(slack);
    rows.push_back(f);
  }
  return rows;
}

// The media, made once for all the tests (by the test that CTest runs
// first, or here when this program runs on its own).
void make_media() {
  if (vtest::exists(media + "/made")) return;
  std::string cmd = "sh '" + std::string(VELL_SOURCE_DIR) +
                    "/examples/make-media.sh' '" + media + "' " +
                    std::to_string(VELL_FORMATS_SECONDS) + " && touch '" +
                    media + "/made'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

std::string host() {
  return quoted(VELL_HOST) + " --plugin " + quoted(VELL_TEST_PLUGIN);
}

// Interleaved s16 samples of a WAV file, with its rate and channels.
struct Wav {
  int rate = 0, channels = 0;
  std::string pcm;  // s16le bytes
};

Wav read_wav(const std::string &path) {
  Wav w;
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return w;
  w.rate = info.samplerate;
  w.channels = info.channels;
  std::vector<short> s(static_cast<size_t>(info.frames) * info.channels);
  sf_count_t n = sf_readf_short(f, s.data(), info.frames);
  sf_close(f);
  w.pcm.assign(reinterpret_cast<const char *>(s.data()),
               static_cast<size_t>(n) * info.channels * 2);
  return w;
}

// The length in frames that a file of f must play for, from lo to hi.
struct Length {
  long lo, hi;
};

Length length_of(const Format &f) {
  if (f.kind == "lossless") return {frames, frames};
  if (f.kind == "lossy" || f.kind == "timed")
    return {frames - f.slack, frames + f.slack};
  if (f.kind == "sound") return {frames, std::numeric_limits<long>::max()};
  if (f.kind == "endless") return {endless_frames, endless_frames};
  ADD_FAILURE() << "no length for the kind " << f.kind;
  return {0, 0};
}

// What the PCM of a file of f must sound like: the tones of tone.wav where
// they were encoded, else no near silence.
void expect_sound(const Format &f, const std::string &pcm) {
  if (f.kind == "lossless" || f.kind == "lossy") {
    EXPECT_NEAR(vtest::frequency(vtest::channel(pcm, 0)), 440, 440 * .02);
    EXPECT_NEAR(vtest::frequency(vtest::channel(pcm, 1)), 660, 660 * .02);
  } else {
    std::vector<int16_t> left = vtest::channel(pcm, 0);
    long loud = 0;
    for (int16_t s : left) loud += std::abs(s) > 200;
    EXPECT_GT(loud, static_cast<long>(left.size()) / 10) << "nearly silent";
  }
}

class FormatTest : public vtest::PluginTest,
                   public ::testing::WithParamInterface<Format> {
 protected:
  static void SetUpTestSuite() { make_media(); }

  // Fills dir/players (dir relative to the test's directory) with every
  // example player, the generic one first or last in the order the
  // directory lists them, and returns that order.  Each entry is a small
  // script that notes the player's name in dir/play.log when the plugin
  // starts it to play (in dir/songInfo.log when it asks it for a song's
  // length and title), then runs the player itself; the generic player
  // asks the others of the directory the plugin's claim query names, these
  // entries.  Where files
  // list in the order they were made (tmpfs), that order decides; where the
  // order comes from a hash of the names (ext4), a suffix on the generic
  // player's name changes its place.
  std::vector<std::string> install_all(const std::string &dir,
                                       bool generic_first) {
    std::vector<std::string> names = listing_order(players_src);
    std::sort(names.begin(), names.end());
    for (int attempt = 0; attempt < 64; attempt++) {
      std::string players = dir + "/players";
      fs::remove_all(players);
      fs::create_directories(players);
      std::string own =
          generic + (attempt ? "." + std::to_string(attempt) : "");
      auto add = [&](const std::string &name, const std::string &file) {
        vtest::write_file(players + "/" + file,
                          "#!/bin/sh\ncase $1 in play | songInfo) echo " +
                              name + " >>" + quoted(path(dir + "/")) +
                              "\"$1\".log;; esac\nexec " +
                              quoted(players_src + "/" + name) + " \"$@\"\n",
                          0755);
      };
      bool generic_made_first = attempt % 2 == 0;
      if (generic_made_first) add(generic, own);
      for (const std::string &n : names)
        if (n != generic) add(n, n);
      if (!generic_made_first) add(generic, own);
      std::vector<std::string> order = listing_order(players);
      if (order.size() == names.size() &&
          (generic_first ? order.front() : order.back()) == own)
        return order;
    }
    ADD_FAILURE() << "could not list " << generic
                  << (generic_first ? " first" : " last");
    return {};
  }
};

TEST_P(FormatTest, PlaysWithItsPlayerInEitherOrder) {
  const Format &f = GetParam();
  Wav source = read_wav(media + "/tone.wav");
  ASSERT_EQ(static_cast<long>(source.pcm.size() / 4), frames);
  for (bool generic_first : {true, false}) {
    std::string dir = generic_first ? "first" : "last";
    std::vector<std::string> order = install_all(dir, generic_first);
    ASSERT_FALSE(order.empty());
    SCOPED_TRACE(dir + " of " + std::to_string(order.size()) + " players");
    std::string cmd = "cd " + quoted(path(dir)) + " && " + host() +
                      " play --output wav:out.wav " +
                      quoted(media + "/" + f.file) + " >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(vtest::read_file(path(dir + "/play.log")), f.player + "\n");

    Wav out = read_wav(path(dir + "/out.wav"));
    EXPECT_EQ(out.rate, 44100);
    ASSERT_EQ(out.channels, 2);
    long got = static_cast<long>(out.pcm.size() / 4);
    Length want = length_of(f);
    EXPECT_GE(got, want.lo);
    EXPECT_LE(got, want.hi);
    if (f.kind == "lossless") {
      EXPECT_TRUE(out.pcm == source.pcm) << "not the samples of tone.wav";
    }
    expect_sound(f, out.pcm);
  }
}

// Runs script in an interactive shell (job control on) on a terminal of
// its own, a pseudo-terminal whose output is read and dropped.  The shell's
// wait status, or -1 when it had not ended within the limit.
int in_terminal(const std::string &script, std::chrono::seconds limit) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return -1;
  if (pid == 0) {
    execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", "-c",
          script.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  char buf[4096];
  while (!ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) > 0)
      ended = read(master, buf, sizeof buf) <= 0;  // EIO once it is gone
  }
  // A hang-up for the shell and its jobs, should they still be there.
  close(master);
  int st = 0;
  if (!ended) kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  return ended ? st : -1;
}

// Started from a terminal, in the foreground and as a background job of an
// interactive shell: the song plays to its end, nothing is stopped by the
// terminal, and the terminal's settings are as they were before, the
// claims' included.
TEST_P(FormatTest, PlaysToItsEndFromATerminal) {
  const Format &f = GetParam();
  ASSERT_FALSE(install_all("tty", true).empty());
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "background job" : "foreground");
    std::string play = host() + " play --output wav:out.wav " +
                       quoted(media + "/" + f.file) + " >/dev/null";
    std::string script = "set -m; cd " + quoted(path("tty")) +
                         " && rm -f out.wav && stty -g >before && " +
                         (background ? "{ " + play + " & wait $!; }" : play) +
                         "; echo $? >status; stty -g >after";
    ASSERT_EQ(in_terminal(script, std::chrono::seconds(100)), 0) << script;
    EXPECT_EQ(vtest::read_file(path("tty/status")), "0\n");
    EXPECT_EQ(vtest::read_file(path("tty/after")),
              vtest::read_file(path("tty/before")));
    Wav out = read_wav(path("tty/out.wav"));
    long got = static_cast<long>(out.pcm.size() / 4);
    Length want = length_of(f);
    EXPECT_GE(got, want.lo);
    EXPECT_LE(got, want.hi);
  }
}

TEST_P(FormatTest, CheckPlayerPassesItsPlayer) {
  const Format &f = GetParam();
  std::string cmd = quoted(VELL_HOST) + " check-player " +
                    quoted(players_src + "/" + f.player) + " " +
                    quoted(media + "/" + f.file) + " 2>&1; echo status $?";
  std::string report = vtest::output_of(cmd);
  EXPECT_NE(report.find("\nverdict: OK\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\nstatus 0\n"), std::string::npos) << report;
  // Its songInfo query was checked against the play run, and agreed: asked
  // of every player that tells the song's length or title when it plays.
  bool tells = report.find("\ninfo: says nothing on the info channel\n") ==
               std::string::npos;
  bool same = report.find("\nsonginfo: the same as the play run tells\n") !=
              std::string::npos;
  bool offered = report.find("\nsonginfo: not offered") == std::string::npos;
  EXPECT_TRUE(same || (!tells && !offered)) << report;
}

// A playlist entry before it has played, as the host fills it: is_our_file,
// then get_song_info through the plugin, with every example player
// installed.  It gives what the play run then tells through set_info, the
// length to the millisecond and the title to the byte.  The owner the claim
// found is asked once where its claim offers the query (every player that
// tells length or title when it plays does); one that doesn't, a player of
// the contract as it was, is never asked.
TEST_P(FormatTest, SongInfoIsWhatThePlayRunTells) {
  const Format &f = GetParam();
  ASSERT_FALSE(install_all(".", true).empty());
  ASSERT_TRUE(load());
  std::string file = media + "/" + f.file;
  ASSERT_EQ(ip->is_our_file(file.data()), 1);
  char *title = nullptr;
  int length = 0;
  ip->get_song_info(file.data(), &title, &length);
  ASSERT_NE(title, nullptr);
  std::string before = title;
  free(title);
  std::string asked = vtest::read_file(path("songInfo.log"));

  // What the play run tells: some players tell it beside their decoding,
  // so the output takes nothing until the length has come (or for a few
  // seconds, from a player that tells nothing), as a host's output, which
  // plays in real time, gives them the time; then to the end, or 10 s
  // into a song that doesn't end.
  out.free_bytes = 0;
  ip->play_file(file.data());
  out.wait_for_length(std::chrono::seconds(3));
  out.free_bytes = 1 << 20;
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (ip->get_time() != -1 && ip->get_time() < 10000 &&
         std::chrono::steady_clock::now() < limit)
    usleep(2000);
  ip->stop();
  auto infos = out.calls_named("set_info");
  ASSERT_FALSE(infos.empty());
  EXPECT_EQ(length, infos.back().args[0]);
  EXPECT_EQ(before, infos.back().text);
  bool tells = infos.back().args[0] >= 0 || infos.back().text != infos[0].text;
  // Whether the player's claim offers the query, asked of it directly.
  std::string claim = vtest::output_of(
      "VELL_INFO_FD=3 " + quoted(players_src + "/" + f.player) + " isOurFile " +
      quoted(media + "/" + f.file) + " 3>&1 >/dev/null 2>&1");
  bool offers = ("\n" + claim).find("\nsonginfo\n") != std::string::npos;
  EXPECT_EQ(asked, offers ? f.player + "\n" : "");
  if (tells) {
    EXPECT_TRUE(offers) << "tells when it plays, but not before";
  }
  if (tells) {
    Length want = length_of(f);
    EXPECT_GE(length * 441L / 10 + 45, want.lo);
    EXPECT_LE(length * 441L / 10 - 45, want.hi);
  }
  EXPECT_EQ(vtest::child_count(), 0);
}

// vell-host play --start S: the song from S and nothing of its opening,
// as its player decodes it from there (exactly, for a lossless format;
// within a codec frame otherwise); at or past the end, nothing.  A player
// that can't start at an offset plays the song whole, and that is said.
TEST_P(FormatTest, StartsWhereAsked) {
  const Format &f = GetParam();
  if (f.kind == "endless") GTEST_SKIP() << "150 s from any place";
  std::vector<std::string> order = install_all("start", true);
  ASSERT_FALSE(order.empty());
  auto play = [&](int start) {
    std::string cmd = "cd " + quoted(path("start")) + " && " + host() +
                      " play --start " + std::to_string(start) +
                      " --output wav:out.wav " + quoted(media + "/" + f.file) +
                      " 2>&1 >/dev/null";
    std::string err = vtest::output_of(cmd);
    return std::make_pair(read_wav(path("start/out.wav")).pcm, err);
  };
  std::string whole = play(0).first;
  ASSERT_GE(static_cast<long>(whole.size() / 4), length_of(f).lo);
  for (int start : {1, VELL_FORMATS_SECONDS, VELL_FORMATS_SECONDS + 1}) {
    SCOPED_TRACE("--start " + std::to_string(start));
    auto [pcm, err] = play(start);
    if (err.find("can't start at an offset") != std::string::npos) {
      EXPECT_TRUE(pcm == whole) << err;
      continue;
    }
    long at = std::min(44100L * start, static_cast<long>(whole.size() / 4));
    long rest = static_cast<long>(whole.size() / 4) - at;
    long got = static_cast<long>(pcm.size() / 4);
    if (f.slack == 0) {
      EXPECT_TRUE(pcm == whole.substr(at * 4))
          << got << " frames, " << rest << " wanted: " << err;
      continue;
    }
    // A decoder started near the end may give up to a codec frame more.
    EXPECT_LE(std::labs(got - rest), f.slack) << err;
    if (got < 2000) continue;  // too little to tell where it landed
    long lag = 0;
    bool exact = false;
    ASSERT_TRUE(vellcli::landing(whole, at, pcm, rest - got, &lag, &exact));
    EXPECT_LE(std::labs(lag), f.slack) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest, ::testing::ValuesIn(formats()),
                         [](const auto &info) { return info.param.name; });

// The players the plugin starts on the files of a playlist, played in one
// session.  It learns an owner for each file extension and each file type
// (the `file` tool's MIME line; what the tool says of content it doesn't
// know, application/octet-stream, is no type) from the first file that
// shows it, and from then on starts that player on a file with the same
// extension or type without asking anyone.
std::vector<std::string> session_players(const std::vector<Format> &playlist) {
  std::map<std::string, std::string> by_ext, by_type;
  std::vector<std::string> started;
  for (const Format &f : playlist) {
    size_t dot = f.file.rfind('.');
    std::string ext = dot == std::string::npos || f.file.size() - dot > 6
                          ? ""
                          : f.file.substr(dot + 1);
    std::string type =
        vtest::output_of("file -biL " + quoted(media + "/" + f.file));
    if (!type.empty() && type.back() == '\n') type.pop_back();
    if (type.rfind("application/octet-stream", 0) == 0) type.clear();
    if (!ext.empty() && by_ext.count(ext)) {
      started.push_back(by_ext[ext]);
    } else if (!type.empty() && by_type.count(type)) {
      started.push_back(by_type[type]);
    } else {
      if (!ext.empty()) by_ext[ext] = f.player;
      if (!type.empty()) by_type[type] = f.player;
      started.push_back(f.player);
    }
  }
  return started;
}

class SessionTest : public FormatTest {};

// Every file of the table in one playlist, as a user plays a folder of
// mixed music.  Some files go to a player that never claimed them, chosen
// by what the plugin learnt from the files before: Ogg files of every codec
// have the same file type, so the Ogg files after the first are started
// with the first one's player, which must play them all the same.  The
// playlist runs forwards with the generic player listed first and
// backwards with it last; the table has Vorbis as its first Ogg row and
// Opus as its last, so each of their players is started on the other Ogg
// files once.  vell-host tells each file's length to a hundredth of a
// second; the sound of each is checked away from the ends, where those
// hundredths add up.
TEST_F(SessionTest, PlaysEveryFormatInOnePlaylist) {
  constexpr long rounding = 441 / 2;   // frames in half a hundredth
  constexpr long margin = 44100L / 4;  // frames left out at each end
  for (bool generic_first : {true, false}) {
    std::vector<Format> playlist = formats();
    if (!generic_first) std::reverse(playlist.begin(), playlist.end());
    std::string dir = generic_first ? "first" : "last";
    std::vector<std::string> order = install_all(dir, generic_first);
    ASSERT_FALSE(order.empty());
    SCOPED_TRACE(dir + " of " + std::to_string(order.size()) + " players");
    std::string cmd = "cd " + quoted(path(dir)) + " && " + host() +
                      " play --output wav:out.wav";
    for (const Format &f : playlist) cmd += " " + quoted(media + "/" + f.file);
    cmd += " >/dev/null 2>progress";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;

    std::string want;
    for (const std::string &p : session_players(playlist)) want += p + "\n";
    EXPECT_EQ(vtest::read_file(path(dir + "/play.log")), want);

    std::vector<double> seconds;
    std::istringstream progress(vtest::read_file(path(dir + "/progress")));
    for (std::string line; std::getline(progress, line);)
      if (line.rfind("done: ", 0) == 0)
        seconds.push_back(std::stod(line.substr(line.rfind(", ") + 2)));
    ASSERT_EQ(seconds.size(), playlist.size())
        << vtest::read_file(path(dir + "/progress"));

    Wav out = read_wav(path(dir + "/out.wav"));
    EXPECT_EQ(out.rate, 44100);
    ASSERT_EQ(out.channels, 2);
    long start = 0;
    for (size_t i = 0; i < playlist.size(); i++) {
      const Format &f = playlist[i];
      SCOPED_TRACE(f.name);
      long got = std::lround(seconds[i] * 44100);
      Length length = length_of(f);
      EXPECT_GE(got + rounding, length.lo);
      EXPECT_LE(got - rounding, length.hi);
      long from = start + margin, to = start + got - margin;
      start += got;
      if (to <= from) continue;  // the length check has failed
      expect_sound(f, out.pcm.substr(static_cast<size_t>(from) * 4,
                                     static_cast<size_t>(to - from) * 4));
    }
    EXPECT_NEAR(static_cast<double>(start), out.pcm.size() / 4.0,
                rounding * playlist.size());
  }
}

class NonAudioTest : public FormatTest {};

// Text, an image and the first 30 bytes of a file of each format (inside
// every format's header) are claimed by no player.  Each file is asked in a
// session of its own, so that no answer comes from what the plugin learnt
// about an extension or a file type earlier.
TEST_F(NonAudioTest, IsClaimedByNoPlayer) {
  install_all(".", true);
  std::vector<std::string> files = {"notes.txt", "image.png"};
  vtest::write_file(path("notes.txt"), "just some text\nnot audio\n");
  ASSERT_EQ(system("ffmpeg -nostdin -v error -f lavfi -i color=c=red:s=32x32 "
                   "-frames:v 1 image.png"),
            0);
  for (const Format &f : formats()) {
    std::string cut = "cut-" + f.name + f.file.substr(f.file.rfind('.'));
    vtest::write_file(path(cut),
                      vtest::read_file(media + "/" + f.file).substr(0, 30));
    files.push_back(cut);
  }
  for (const std::string &file : files) {
    std::string answer =
        vtest::output_of(host() + " claims " + quoted(path(file)));
    EXPECT_NE(answer.find("no\t"), std::string::npos) << file << ": " << answer;
    EXPECT_EQ(answer.find("yes\t"), std::string::npos)
        << file << ": " << answer;
  }
  EXPECT_FALSE(vtest::exists(path("play.log")));
}

}  // namespace
