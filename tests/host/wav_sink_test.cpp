// The WAV sink, driven directly.
#include "host/outputs/wav_sink.h"

#include <sndfile.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "host/outputs/sink.h"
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
  EXPECT_EQ(w.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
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

// A file of any length that keeps only what libsndfile writes in small
// pieces (headers and chunks) and reads as zeros elsewhere: the samples,
// all zero, are dropped as they come.  libsndfile's virtual I/O.
struct SparseFile {
  std::map<sf_count_t, std::string> pieces;
  sf_count_t length = 0;
  sf_count_t at = 0;

  static SparseFile &of(void *p) { return *static_cast<SparseFile *>(p); }
  static SF_VIRTUAL_IO io() {
    SF_VIRTUAL_IO v{};
    v.get_filelen = [](void *p) { return of(p).length; };
    v.seek = [](sf_count_t off, int whence, void *p) {
      SparseFile &f = of(p);
      f.at = whence == SEEK_SET   ? off
             : whence == SEEK_CUR ? f.at + off
                                  : f.length + off;
      return f.at;
    };
    v.read = [](void *ptr, sf_count_t n, void *p) {
      SparseFile &f = of(p);
      n = std::max<sf_count_t>(0, std::min(n, f.length - f.at));
      auto out = static_cast<char *>(ptr);
      memset(out, 0, static_cast<size_t>(n));
      for (auto &[off, bytes] : f.pieces)
        for (size_t i = 0; i < bytes.size(); i++) {
          sf_count_t pos = off + static_cast<sf_count_t>(i);
          if (pos >= f.at && pos < f.at + n) out[pos - f.at] = bytes[i];
        }
      f.at += n;
      return n;
    };
    v.write = [](const void *ptr, sf_count_t n, void *p) {
      SparseFile &f = of(p);
      if (n < 4096)
        f.pieces[f.at] = std::string(static_cast<const char *>(ptr), n);
      f.at += n;
      f.length = std::max(f.length, f.at);
      return n;
    };
    v.tell = [](void *p) { return of(p).at; };
    return v;
  }
};

// Writes bytes of silence through the sink into a sparse file, then reads
// the header back as libsndfile sees it.
SF_INFO through_sparse_file(long long bytes, SparseFile &file) {
  SF_VIRTUAL_IO io = SparseFile::io();
  auto sink = vellcli::make_wav_sink("big.wav", [&](SF_INFO *info) {
    return sf_open_virtual(&io, SFM_WRITE, info, &file);
  });
  SF_INFO info{};
  if (!sink->open(44100, 2)) return info;
  std::string block(1 << 20, '\0');
  for (long long left = bytes; left > 0;) {
    size_t n = static_cast<size_t>(std::min<long long>(left, block.size()));
    if (!sink->write(block.data(), n)) return info;
    left -= static_cast<long long>(n);
  }
  sink->close();
  if (!sink->finish()) return info;
  file.at = 0;
  if (SNDFILE *f = sf_open_virtual(&io, SFM_READ, &info, &file)) sf_close(f);
  return info;
}

TEST_F(WavSinkTest, DataOver4GiBMakesAnRF64File) {
  // Six and three-quarter hours of stereo: more than a WAV header counts.
  const long long bytes = 4'300'000'000LL;
  SparseFile file;
  SF_INFO info = through_sparse_file(bytes, file);
  EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.frames, bytes / 4);
  EXPECT_GT(file.length, bytes);
}

// libsndfile writes such a file as RIFF WAVE with the extensible format
// header, and keeps the room the RF64 header would have taken as a JUNK
// chunk.
TEST_F(WavSinkTest, ShortDataStaysWav) {
  SparseFile file;
  SF_INFO info = through_sparse_file(1 << 20, file);
  EXPECT_EQ(info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.frames, (1 << 20) / 4);
}

}  // namespace
