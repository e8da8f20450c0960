// The WAV sink.  libsndfile writes the header; we hand it the samples as
// they are, since the stream's little-endian 16-bit PCM is exactly what a
// 16-bit WAV file holds.  The file is opened as RF64, whose sizes are 64
// bits wide, and libsndfile writes a plain WAV header instead at the close
// when the data fits one.
#include "host/wav_sink.h"

#include <string.h>

#include <algorithm>

namespace vellcli {
namespace {

struct SndfileCloser {
  void operator()(SNDFILE *f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

class WavSink : public Sink {
 public:
  WavSink(std::string path, WavOpener opener)
      : path_(std::move(path)), opener_(std::move(opener)) {}
  bool open(int rate, int channels) override;
  bool write(const void *data, size_t len) override;
  // A stream that ended inside a frame loses that partial frame, so that
  // the next stream starts on a frame of its own.
  void close() override { partial_len_ = 0; }
  bool finish() override;

 private:
  bool put(const void *data, size_t len);

  std::string path_;
  WavOpener opener_;
  SndfilePtr file_;
  int rate_ = 0;
  int channels_ = 0;
  size_t frame_ = 4;
  // libsndfile takes whole frames only; a block may end inside one.
  unsigned char partial_[8];
  size_t partial_len_ = 0;
};

bool WavSink::open(int rate, int channels) {
  if (file_) {
    if (rate == rate_ && channels == channels_) return true;
    error_ = path_ + ": a stream in another format can't join this file";
    return false;
  }
  if (channels < 1 || channels > 4) {
    error_ = path_ + ": unsupported channel count";
    return false;
  }
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  file_.reset(opener_(&info));
  if (!file_) {
    error_ = path_ + ": " + sf_strerror(nullptr);
    return false;
  }
  sf_command(file_.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  rate_ = rate;
  channels_ = channels;
  frame_ = 2 * static_cast<size_t>(channels);
  return true;
}

bool WavSink::put(const void *data, size_t len) {
  auto n = static_cast<sf_count_t>(len);
  if (sf_write_raw(file_.get(), data, n) == n) return true;
  error_ = path_ + ": " + sf_strerror(file_.get());
  return false;
}

bool WavSink::write(const void *data, size_t len) {
  auto p = static_cast<const unsigned char *>(data);
  if (partial_len_ > 0) {
    size_t take = std::min(frame_ - partial_len_, len);
    memcpy(partial_ + partial_len_, p, take);
    partial_len_ += take;
    p += take;
    len -= take;
    if (partial_len_ < frame_) return true;
    partial_len_ = 0;
    if (!put(partial_, frame_)) return false;
  }
  size_t whole = len - len % frame_;
  if (whole > 0 && !put(p, whole)) return false;
  partial_len_ = len - whole;
  memcpy(partial_, p + whole, partial_len_);
  return true;
}

// The header is written at the close; a failure there leaves a file that
// misstates its data.
bool WavSink::finish() {
  if (!file_) return true;
  int err = sf_close(file_.release());
  if (err == 0) return true;
  error_ = path_ + ": can't complete the file: " + sf_error_number(err);
  return false;
}

}  // namespace

std::unique_ptr<Sink> make_wav_sink(const std::string &name, WavOpener opener) {
  return std::make_unique<WavSink>(name, std::move(opener));
}

std::unique_ptr<Sink> make_wav_sink(const std::string &path) {
  return make_wav_sink(path, [path](SF_INFO *info) {
    return sf_open(path.c_str(), SFM_WRITE, info);
  });
}

}  // namespace vellcli
