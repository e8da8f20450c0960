// Length, title and seeking with the example players, through the plugin:
// each format's length within a frame of the real one, its tag title, the
// same length and title before the song has played (get_song_info) and in
// check-player's songInfo check, and a seek that lands where asked (sample for
// sample where the format is lossless).
#include <stdlib.h>

#include <string>
#include <thread>

#include "host/check/check_info.h"
#include "tests/support/fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr int song_ms = 4000;
constexpr int seek_s = 2;

struct SongCase {
  const char *name;
  const char *player;  // the example player that plays it
  const char *file;
  const char *encode;  // from sweep.wav, with the tags ARTIST and TITLE
  long slack;          // frames the length and the landing may be off
  bool tagged = true;  // whether the format keeps the tags
};

// ffmpeg's encoders, with the tags as ffmpeg names them.
#define FFMPEG_ENCODE(options, out)                                 \
  "ffmpeg -nostdin -v error -y -i sweep.wav -fflags +bitexact "     \
  "-flags:a +bitexact -metadata artist=Band -metadata author=Band " \
  "-metadata title=Sweep " options " " out

// A rising sweep on each side: no two places of it sound alike, so where a
// seek lands shows.
const char make_sweep[] =
    "sox -D -V1 -n -r 44100 -c 2 -b 16 sweep.wav synth 4 sine 200-5000 "
    "sine 300-7000 gain -6";

const SongCase songs[] = {
    {"Flac", "flac-player", "sweep.flac",
     "flac -s -f -T ARTIST=Band -T TITLE=Sweep -o sweep.flac sweep.wav", 0},
    {"Mp3", "mp3-player", "sweep.mp3",
     "lame --quiet -b 128 --ta Band --tt Sweep sweep.wav sweep.mp3", 1152},
    // Tags as an ID3v1 tag only; VBR without a Xing header, whose first
    // frame alone gives a guess of less than half the length (and no
    // gapless count: the encoder's delay and padding play too).
    {"Mp3Id3v1", "mp3-player", "sweep-v1.mp3",
     "lame --quiet -b 128 --ta Band --tt Sweep --id3v1-only sweep.wav "
     "sweep-v1.mp3",
     1152},
    {"Mp3VbrNoXing", "mp3-player", "sweep-vbr.mp3",
     "lame --quiet -V2 -t --ta Band --tt Sweep sweep.wav sweep-vbr.mp3", 2304},
    {"Vorbis", "vorbis-player", "sweep.ogg",
     "oggenc -Q -q 4 -a Band -t Sweep -o sweep.ogg sweep.wav", 2048},
    {"Opus", "opus-player", "sweep.opus",
     "opusenc --quiet --artist Band --title Sweep sweep.wav sweep.opus", 960},
    {"WavPack", "wavpack-player", "sweep.wv",
     "wavpack -q -y -w Artist=Band -w Title=Sweep sweep.wav -o sweep.wv", 0},
    {"Musepack", "musepack-player", "sweep.mpc",
     "mpcenc --silent --overwrite --artist Band --title Sweep sweep.wav "
     "sweep.mpc",
     1152},
    {"Wav", "sndfile-player", "sweep-tagged.wav",
     FFMPEG_ENCODE("", "sweep-tagged.wav"), 0},
    {"Aiff", "sndfile-player", "sweep.aiff", FFMPEG_ENCODE("", "sweep.aiff"),
     0},
    {"Au", "sndfile-player", "sweep.au", FFMPEG_ENCODE("", "sweep.au"), 0},
    {"Caf", "sndfile-player", "sweep.caf", FFMPEG_ENCODE("", "sweep.caf"), 0},
    {"W64", "sndfile-player", "sweep.w64", FFMPEG_ENCODE("-f w64", "sweep.w64"),
     0, false},
    {"OggFlac", "ffmpeg-player", "sweep.oga",
     "flac -s -f --ogg -T ARTIST=Band -T TITLE=Sweep -o sweep.oga sweep.wav",
     0},
    {"Alac", "ffmpeg-player", "sweep.m4a",
     FFMPEG_ENCODE("-c:a alac", "sweep.m4a"), 0},
    {"Tta", "ffmpeg-player", "sweep.tta",
     FFMPEG_ENCODE("-c:a tta", "sweep.tta"), 0},
    {"Aac", "ffmpeg-player", "sweep.m4a",
     FFMPEG_ENCODE("-c:a aac -b:a 128k", "sweep.m4a"), 1024},
    {"Wma", "ffmpeg-player", "sweep.wma",
     FFMPEG_ENCODE("-c:a wmav2 -b:a 128k", "sweep.wma"), 2048},
    {"Ac3", "ffmpeg-player", "sweep.ac3",
     FFMPEG_ENCODE("-c:a ac3 -b:a 192k", "sweep.ac3"), 1536, false},
    {"Dts", "ffmpeg-player", "sweep.dts",
     FFMPEG_ENCODE("-strict -2 -c:a dca", "sweep.dts"), 512, false},
};

void PrintTo(const SongCase &c, std::ostream *os) { *os << c.name; }

class SongInfo : public vtest::PluginTest,
                 public ::testing::WithParamInterface<SongCase> {
 protected:
  void SetUp() override {
    vtest::PluginTest::SetUp();
    ASSERT_EQ(system(make_sweep), 0);
    ASSERT_EQ(system(GetParam().encode), 0);
    for (const std::string &p :
         listing_order(std::string(VELL_SOURCE_DIR) + "/examples/players"))
      link_player(p, std::string(VELL_SOURCE_DIR) + "/examples/players/" + p);
    ASSERT_TRUE(load());
    file_ = path(GetParam().file);
    ASSERT_EQ(ip->is_our_file(file_.data()), 1);
  }
  bool wait_end() {
    auto end = std::chrono::steady_clock::now() + 60s;
    while (ip->get_time() != -1)
      if (std::chrono::steady_clock::now() > end)
        return false;
      else
        std::this_thread::sleep_for(2ms);
    return true;
  }
  // The song to its end: what reached the output.
  std::string play_whole() {
    ip->play_file(file_.data());
    EXPECT_TRUE(wait_end());
    ip->stop();
    std::string all = out.written_bytes();
    out.reset();
    return all;
  }
  std::string file_;
};

TEST_P(SongInfo, LengthAndTitleOnceItPlays) {
  std::string pcm = play_whole();
  ip->play_file(file_.data());
  ASSERT_TRUE(wait_end());
  ip->stop();
  auto infos = out.calls_named("set_info");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].args[0], -1);  // before the player has said anything
  if (GetParam().tagged)
    EXPECT_EQ(infos[1].text, "Band - Sweep");
  else
    EXPECT_EQ(infos[1].text, infos[0].text);
  long said = infos[1].args[0] * 441 / 10;  // frames
  EXPECT_NEAR(said, song_ms * 441 / 10, GetParam().slack + 45);
  EXPECT_NEAR(said, static_cast<long>(pcm.size() / 4), GetParam().slack + 45);
}

// What the playlist shows before the song has played, asked of the player
// the claim found: the length and title the play run tells, to the
// millisecond and the byte.
TEST_P(SongInfo, BeforePlayTheSameAsThePlayRunTells) {
  char *title = nullptr;
  int length = 0;
  ip->get_song_info(file_.data(), &title, &length);
  ASSERT_NE(title, nullptr);
  std::string before = title;
  free(title);
  EXPECT_EQ(vtest::child_count(), 0);

  ip->play_file(file_.data());
  ASSERT_TRUE(wait_end());
  ip->stop();
  auto infos = out.calls_named("set_info");
  ASSERT_FALSE(infos.empty());
  EXPECT_EQ(length, infos.back().args[0]);
  EXPECT_EQ(before, infos.back().text);
  EXPECT_NEAR(length * 441L / 10, song_ms * 441 / 10, GetParam().slack + 45);
  if (GetParam().tagged) {
    EXPECT_EQ(before, "Band - Sweep");
  }
}

// check-player on the tagged file: its songInfo query is checked, and
// tells the play run's length, title and tag fields.
TEST_P(SongInfo, CheckPlayerPassesItsSongInfo) {
  std::string cmd = std::string("'") + VELL_HOST + "' check-player '" +
                    VELL_SOURCE_DIR + "/examples/players/" + GetParam().player +
                    "' '" + file_ + "' 2>&1; echo status $?";
  std::string report = vtest::output_of(cmd);
  EXPECT_NE(report.find("\nsonginfo: the same as the play run tells\n"),
            std::string::npos)
      << report;
  if (GetParam().tagged) {
    EXPECT_NE(report.find("\nsonginfo: length "), std::string::npos);
    EXPECT_NE(report.find(", title Band - Sweep, artist Band, title Sweep"),
              std::string::npos)
        << report;
  }
  EXPECT_NE(report.find("\nverdict: OK\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\nstatus 0\n"), std::string::npos) << report;
}

TEST_P(SongInfo, SeekLandsWhereAsked) {
  std::string whole = play_whole();
  out.free_bytes = 0;
  ip->play_file(file_.data());
  ASSERT_TRUE(out.wait_for_length(10s));
  ip->seek(seek_s);
  EXPECT_EQ(ip->get_time(), seek_s * 1000);
  ASSERT_TRUE(out.wait_for_flushes(1, 10s));
  out.free_bytes = 1 << 20;
  ASSERT_TRUE(wait_end());
  ip->stop();
  std::string after = out.written_after_flush();
  long at = seek_s * 44100;
  long rest = static_cast<long>(whole.size() / 4) - at;
  long longer = static_cast<long>(after.size() / 4) - rest;
  long lag = 0;
  bool exact = false;
  ASSERT_TRUE(vellcli::landing(whole, at, after, -longer, &lag, &exact));
  if (GetParam().slack == 0) {
    EXPECT_TRUE(exact) << "lands " << lag << " frames off";
  } else {
    EXPECT_LE(labs(lag), GetParam().slack);
    EXPECT_LE(labs(longer), GetParam().slack);
  }
  EXPECT_EQ(vtest::child_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Songs, SongInfo, ::testing::ValuesIn(songs),
                         [](const ::testing::TestParamInfo<SongCase> &i) {
                           return i.param.name;
                         });

}  // namespace
