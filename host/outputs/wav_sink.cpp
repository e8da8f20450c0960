// The WAV sink.  libsndfile writes the header; we hand it the samples as
// they are, since the stream's little-endian 16-bit PCM is exactly what a
// 16-bit WAV file holds.  The file is opened as RF64, whose sizes are 64
// bits wide, and libsndfile writes a plain WAV header instead at the close
// when the data fits one.  A target that can't seek back to the header (a
// pipe, a FIFO, a terminal) gets a header written up front instead, whose
// sizes say "unknown": readers take the data up to the end of the stream.
#include "host/outputs/wav_sink.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host/common/report.h"
#include "players/process.h"

namespace vellcli {
namespace {

struct SndfileCloser {
  void operator()(SNDFILE *f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

// The names under which a user means our own standard output, which the
// file system would give as the descriptor standing in for it.
bool names_stdout(const std::string &path) {
  return path == "-" || path == "/dev/stdout" || path == "/dev/fd/1" ||
         path == "/proc/self/fd/1";
}

void put_le(unsigned char *p, unsigned long v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = static_cast<unsigned char>(v >> 8 * i);
}

// A canonical 44-byte PCM header whose RIFF and data sizes are all ones:
// the length is not known while the stream is written.
void stream_header(unsigned char *h, int rate, int channels) {
  unsigned long frame = 2UL * static_cast<unsigned long>(channels);
  memcpy(h, "RIFF", 4);
  put_le(h + 4, 0xFFFFFFFFUL, 4);
  memcpy(h + 8, "WAVEfmt ", 8);
  put_le(h + 16, 16, 4);
  put_le(h + 20, 1, 2);  // PCM
  put_le(h + 22, static_cast<unsigned long>(channels), 2);
  put_le(h + 24, static_cast<unsigned long>(rate), 4);
  put_le(h + 28, static_cast<unsigned long>(rate) * frame, 4);
  put_le(h + 32, frame, 2);
  put_le(h + 34, 16, 2);
  memcpy(h + 36, "data", 4);
  put_le(h + 40, 0xFFFFFFFFUL, 4);
}

bool write_all(int fd, const void *data, size_t len) {
  auto p = static_cast<const char *>(data);
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

class WavSink : public Sink {
 public:
  WavSink(std::string path, WavOpener opener)
      : path_(std::move(path)), opener_(std::move(opener)) {}
  bool prepare() override;
  bool open(int rate, int channels) override;
  bool write(const void *data, size_t len) override;
  // A stream that ended inside a frame loses that partial frame, so that
  // the next stream starts on a frame of its own.
  void close() override { partial_len_ = 0; }
  bool finish() override;

 private:
  bool start(int rate, int channels);
  bool put(const void *data, size_t len);
  std::string name() const {
    return names_stdout(path_) ? "standard output" : path_;
  }
  void fail(const std::string &why) { error_ = name() + ": " + why; }

  std::string path_;
  WavOpener opener_;  // the tests' own file; else path_
  UniqueFd fd_;
  bool created_ = false;  // the file is ours: a run without sound removes it
  bool seekable_ = false;
  bool streaming_ = false;  // the header is written, the data follows
  SndfilePtr file_;
  int rate_ = 0;
  int channels_ = 0;
  size_t frame_ = 4;
  // libsndfile takes whole frames only; a block may end inside one.
  unsigned char partial_[8];
  size_t partial_len_ = 0;
};

// Opens the target without changing it: its old content stays until a
// stream comes.  A FIFO waits here for its reader.
bool WavSink::prepare() {
  if (opener_ || fd_.valid()) return true;
  if (names_stdout(path_)) {
    if (report_fd() < 0) {
      error_ = "standard output is closed: nowhere to write the WAV stream";
      return false;
    }
    if (isatty(report_fd())) {
      error_ =
          "standard output is a terminal: send the WAV stream to a file or "
          "a pipe";
      return false;
    }
    fd_.reset(fcntl(report_fd(), F_DUPFD_CLOEXEC, 3));
  } else {
    fd_.reset(
        ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    created_ = fd_.valid();
    if (!created_ && errno == EEXIST)
      fd_.reset(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));
  }
  struct stat st;
  if (!fd_.valid() || fstat(fd_.get(), &st) != 0) {
    fail(strerror(errno));
    fd_.reset();
    return false;
  }
  seekable_ = S_ISREG(st.st_mode);
  return true;
}

bool WavSink::start(int rate, int channels) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  if (opener_) {
    file_.reset(opener_(&info));
  } else {
    if (!prepare()) return false;
    if (!seekable_) {
      unsigned char header[44];
      stream_header(header, rate, channels);
      if (!write_all(fd_.get(), header, sizeof header)) {
        fail(strerror(errno));
        return false;
      }
      streaming_ = true;
      return true;
    }
    if (!names_stdout(path_) && ftruncate(fd_.get(), 0) != 0) {
      fail(strerror(errno));
      return false;
    }
    file_.reset(sf_open_fd(fd_.get(), SFM_WRITE, &info, SF_FALSE));
  }
  if (!file_) {
    fail(sf_strerror(nullptr));
    return false;
  }
  sf_command(file_.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  return true;
}

bool WavSink::open(int rate, int channels) {
  if (file_ || streaming_) {
    if (rate == rate_ && channels == channels_) return true;
    fail("a stream in another format can't join this file");
    return false;
  }
  if (channels < 1 || channels > 4) {
    fail("unsupported channel count");
    return false;
  }
  if (!start(rate, channels)) return false;
  rate_ = rate;
  channels_ = channels;
  frame_ = 2 * static_cast<size_t>(channels);
  return true;
}

bool WavSink::put(const void *data, size_t len) {
  if (streaming_) {
    if (write_all(fd_.get(), data, len)) return true;
    fail(strerror(errno));
    return false;
  }
  auto n = static_cast<sf_count_t>(len);
  if (sf_write_raw(file_.get(), data, n) == n) return true;
  fail(sf_strerror(file_.get()));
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
// misstates its data.  A file made for a run that played nothing goes.
bool WavSink::finish() {
  if (!file_) {
    if (created_ && !streaming_) unlink(path_.c_str());
    fd_.reset();
    return true;
  }
  int err = sf_close(file_.release());
  if (err != 0) {
    fail(std::string("can't complete the file: ") + sf_error_number(err));
    return false;
  }
  if (fd_.valid() && ::close(fd_.release()) != 0) {
    fail(std::string("can't complete the file: ") + strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<Sink> make_wav_sink(const std::string &name, WavOpener opener) {
  return std::make_unique<WavSink>(name, std::move(opener));
}

std::unique_ptr<Sink> make_wav_sink(const std::string &path) {
  return std::make_unique<WavSink>(path, nullptr);
}

}  // namespace vellcli
