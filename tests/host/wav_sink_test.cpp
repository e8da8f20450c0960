// The WAV sink, driven directly.
#include <sndfile.h>

#include "host/sink.h"
#include "tests/host/cli_runner.h"
#include "tests/support/fixture.h"

namespace {

using WavSinkTest = vtest::PluginTest;

// The blocks a stream may arrive in: whole frames, or cut anywhere.
struct Cut {
  const char *name;
  std::vector<size_t> pieces;
};

void PrintTo(const Cut &c, std::ostream *os) { *os << c.name; }

class WavSinkPieces : public vtest::PluginTest,
                      public ::testing::WithParamInterface<Cut> {};

TEST_P(WavSinkPieces, HoldsEveryWholeFrame) {
  std::string pcm = vtest::pcm_bytes(1 << 16, 5);
  auto sink = vellcli::make_wav_sink("out.wav");
  ASSERT_TRUE(sink->open(44100, 2));
  size_t at = 0;
  for (size_t n : GetParam().pieces) {
    ASSERT_TRUE(sink->write(pcm.data() + at, n));
    at += n;
  }
  sink->close();
  sink->finish();
  vtest::WavFile w = vtest::read_wav("out.wav");
  ASSERT_TRUE(w.opened);
  EXPECT_EQ(w.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_TRUE(w.bytes == pcm.substr(0, at - at % 4)) << "the samples differ";
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, WavSinkPieces,
    ::testing::Values(Cut{"blocks", {2048, 2048, 1000}},
                      Cut{"odd_pieces", {3, 5, 1, 1, 2047, 7, 2}},
                      Cut{"one_byte_at_a_time", std::vector<size_t>(41, 1)},
                      Cut{"empty_pieces", {0, 4, 0, 6, 0, 2}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WavSinkTest, StreamsAppendAndAPartialFrameEndsWithItsStream) {
  auto sink = vellcli::make_wav_sink("out.wav");
  ASSERT_TRUE(sink->open(44100, 2));
  ASSERT_TRUE(sink->write("abcdefg", 7));  // the stream ends inside a frame
  sink->close();
  ASSERT_TRUE(sink->open(44100, 2));
  ASSERT_TRUE(sink->write("ABCD", 4));
  sink->close();
  sink->finish();
  EXPECT_EQ(vtest::read_wav("out.wav").bytes, "abcdABCD");
}

TEST_F(WavSinkTest, RefusesAnotherFormatAndAnUnwritablePath) {
  auto sink = vellcli::make_wav_sink("out.wav");
  ASSERT_TRUE(sink->open(44100, 2));
  EXPECT_FALSE(sink->open(22050, 2));
  EXPECT_FALSE(sink->open(44100, 1));
  EXPECT_NE(sink->error().find("out.wav"), std::string::npos);

  auto nowhere = vellcli::make_wav_sink("no-such-dir/out.wav");
  EXPECT_FALSE(nowhere->open(44100, 2));
  EXPECT_NE(nowhere->error().find("no-such-dir/out.wav"), std::string::npos);
  nowhere->finish();
  EXPECT_FALSE(vtest::exists("no-such-dir/out.wav"));
}

}  // namespace
