// Real media through the plugin and the example players: lossless formats
// arrive exactly as their decoder decodes them, lossy ones with the right
// length and tones, other rates and channel counts as 44,100 Hz stereo.
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/pcm.h"
#include "tests/support/fixture.h"

namespace {

using namespace std::chrono_literals;

// Makes short test media with a shell script, plays it through the plugin with the example players
// and checks the PCM that reaches the output. The fixture writes the media before each test; a
// test then links its players, loads the plugin and, in most cases, lets play() run the song to
// its end. One parameterized test covers the formats, and its table picks a byte comparison or a
// check of length and pitch. Separate tests cover MIDI, refused files and the host program's WAV
// output.
constexpr long seconds = 3;
// 132,300 for 3 s. A frame is one 16-bit sample per side, 4 bytes, so byte counts are divided by 4
// before they are compared with this.
constexpr long frames = 44100 * seconds;

using vtest::channel;
using vtest::frequency;

class MediaTest : public vtest::PluginTest {
 protected:
  void SetUp() override {
    vtest::PluginTest::SetUp();
    std::string cmd = std::string("sh '") + VELL_SOURCE_DIR +
                      "/examples/make-media.sh' media " +
                      std::to_string(seconds) + " >/dev/null 2>&1";
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on missing
    // media.
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void use_player(const std::string &name) {
    link_player(name,
                std::string(VELL_SOURCE_DIR) + "/examples/players/" + name);
  }
  void use_all_players() {
    for (const std::string &p :
         listing_order(std::string(VELL_SOURCE_DIR) + "/examples/players"))
      use_player(p);
  }
  // Plays the file to its end and returns what reached the output.
  std::string play(const std::string &file) {
    std::string p = path(file);
    // EXPECT, since the ASSERT macros return without a value and so can't be used in a function
    // that returns a string.
    EXPECT_EQ(ip->is_our_file(p.data()), 1) << file;
    ip->play_file(p.data());
    // A song that never ends leaves the loop after 60 s and fails the check below instead of
    // hanging the test program.
    auto end = std::chrono::steady_clock::now() + 60s;
    while (ip->get_time() != -1 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ip->get_time(), -1);
    ip->stop();
    return out.written_bytes();
  }
};

enum class Kind { exact, lossy, mono };

struct MediaCase {
  const char *name;
  const char *player;
  const char *file;
  Kind kind;
  // Read only for Kind::exact; the other kinds leave it null.
  const char *reference;  // the decoder's own s16le 44.1 kHz stereo decode
};

class MediaPlayTest : public MediaTest,
                      public ::testing::WithParamInterface<MediaCase> {};

TEST_P(MediaPlayTest, ArrivesAsTheDecoderDecodes) {
  const MediaCase &c = GetParam();
  use_player(c.player);
  ASSERT_TRUE(load());
  std::string pcm = play(c.file);
  ASSERT_EQ(pcm.size() % 4, 0u);
  long got = static_cast<long>(pcm.size() / 4);
  switch (c.kind) {
    case Kind::exact: {
      std::string expected = vtest::output_of(c.reference);
      // Checks the reference too: if the decoder failed and printed nothing, an equally empty play
      // would otherwise pass.
      EXPECT_EQ(static_cast<long>(expected.size() / 4), frames);
      // Compared as a bool, so that a mismatch doesn't print two strings of 529,200 bytes.
      EXPECT_TRUE(pcm == expected) << got << " frames";
      break;
    }
    case Kind::lossy:
      // Within one MP3 frame (1152 samples) of the encoded length.
      EXPECT_NEAR(got, frames, 1152);
      // The sides carry different tones, 2% allowing 431.2 to 448.8 Hz here and 646.8 to 673.2 Hz
      // on the right, so swapped or mixed channels fail.
      EXPECT_NEAR(frequency(channel(pcm, 0)), 440, 440 * 0.02);
      EXPECT_NEAR(frequency(channel(pcm, 1)), 660, 660 * 0.02);
      break;
    case Kind::mono: {
      // This also catches missing resampling: 3 s at 48,000 Hz are 144,000 frames, 11,700 too
      // many, and played at 44,100 Hz the 440 Hz tone would drop to about 404 Hz.
      EXPECT_NEAR(got, frames, 1152);
      auto left = channel(pcm, 0), right = channel(pcm, 1);
      EXPECT_TRUE(left == right);
      EXPECT_NEAR(frequency(left), 440, 440 * 0.02);
      break;
    }
  }
}

// A macro, because the file name is joined on by string literal concatenation.
#define RAW_FLAC \
  "flac -d -c -s --force-raw-format --endian=little --sign=signed "

INSTANTIATE_TEST_SUITE_P(
    Media, MediaPlayTest,
    ::testing::Values(
        MediaCase{"flac", "flac-player", "media/tone.flac", Kind::exact,
                  RAW_FLAC "media/tone.flac"},
        MediaCase{"wav", "ffmpeg-player", "media/tone.wav", Kind::exact,
                  "ffmpeg -v error -nostdin -i media/tone.wav -f s16le -"},
        MediaCase{"flac_by_ffmpeg", "ffmpeg-player", "media/tone.flac",
                  Kind::exact, RAW_FLAC "media/tone.flac"},
        MediaCase{"vorbis", "vorbis-player", "media/tone.ogg", Kind::lossy,
                  nullptr},
        MediaCase{"mp3", "mp3-player", "media/tone.mp3", Kind::lossy, nullptr},
        MediaCase{"vorbis_by_ffmpeg", "ffmpeg-player", "media/tone.ogg",
                  Kind::lossy, nullptr},
        MediaCase{"mono48k_flac", "flac-player", "media/mono48k.flac",
                  Kind::mono, nullptr},
        MediaCase{"mono48k_wav", "ffmpeg-player", "media/mono48k.wav",
                  Kind::mono, nullptr},
        MediaCase{"wav_by_sndfile", "sndfile-player", "media/tone.wav",
                  Kind::exact,
                  "ffmpeg -v error -nostdin -i media/tone.wav -f s16le -"},
        MediaCase{"mono48k_wav_by_sndfile", "sndfile-player",
                  "media/mono48k.wav", Kind::mono, nullptr},
        MediaCase{"mono48k_mp3", "mp3-player", "media/mono48k.mp3", Kind::mono,
                  nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MediaTest, MidiPlaysSound) {
  use_player("midi-player");
  ASSERT_TRUE(load());
  std::string pcm = play("media/tune.mid");
  EXPECT_EQ(pcm.size() % 4, 0u);
  // No reference here, only bounds: more than 66,150 frames, and below more than 13,230 left
  // samples beyond 200 in size.
  EXPECT_GT(pcm.size() / 4, static_cast<size_t>(frames / 2));
  auto left = channel(pcm, 0);
  long loud = 0;
  for (int16_t s : left) loud += std::abs(s) > 200;
  EXPECT_GT(loud, frames / 10);
}

// Nothing that can't be decoded is claimed, by any player.
TEST_F(MediaTest, UndecodableFilesAreNotClaimed) {
  use_all_players();
  vtest::write_file(path("notes.txt"), "just some text\nnot audio\n");
  std::string flac = vtest::read_file(path("media/tone.flac"));
  // The cut files keep a real beginning, so a player that looks only at the first bytes would
  // wrongly claim them.
  vtest::write_file(path("cut.flac"), flac.substr(0, 100));
  std::string mp3 = vtest::read_file(path("media/tone.mp3"));
  vtest::write_file(path("cut.mp3"), mp3.substr(0, 60));
  ASSERT_TRUE(load());
  for (std::string f : {"notes.txt", "cut.flac", "cut.mp3", "missing.ogg"}) {
    std::string p = path(f);
    EXPECT_EQ(ip->is_our_file(p.data()), 0) << f;
  }
}

// vell-host writes what it plays into a WAV file that reads back whole.
TEST_F(MediaTest, HostWritesAWavFile) {
  use_player("flac-player");
  std::string cmd = std::string("'") + VELL_HOST + "' --plugin '" +
                    VELL_TEST_PLUGIN +
                    "' play --output wav:out.wav media/tone.flac "
                    "media/mono48k.flac 2>/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  // libsndfile wants the format field zero when it opens a file for reading.
  SF_INFO info{};
  SNDFILE *f = sf_open("out.wav", SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
  // Both songs end up in one file, 264,600 frames; the tolerance is for the second, which is
  // resampled.
  EXPECT_NEAR(info.frames, 2 * frames, 1152);
  std::vector<short> first(frames * 2);
  EXPECT_EQ(sf_readf_short(f, first.data(), frames), frames);
  sf_close(f);
  std::string expected = vtest::output_of(RAW_FLAC "media/tone.flac");
  // Must hold before memcmp, which reads expected.size() bytes from both buffers.
  ASSERT_EQ(expected.size(), first.size() * 2);
  EXPECT_EQ(memcmp(expected.data(), first.data(), expected.size()), 0);
}

}  // namespace
