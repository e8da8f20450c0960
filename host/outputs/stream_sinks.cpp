// The sinks without a file format: raw PCM to a descriptor, or nothing.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "host/outputs/sink.h"

namespace vellcli {
namespace {

class NullSink : public Sink {
 public:
  bool open(int, int) override { return true; }
  bool write(const void *, size_t) override { return true; }
};

class FdSink : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool prepare() override;
  bool open(int, int) override { return prepare(); }
  bool write(const void *data, size_t len) override;

 private:
  int fd_;
};

bool FdSink::prepare() {
  if (fd_ < 0) {
    error_ = "standard output is closed: nowhere to write the PCM";
    return false;
  }
  // Raw PCM on a terminal is a screenful of noise and control bytes.
  if (isatty(fd_)) {
    error_ = "standard output is a terminal: send the PCM to a file or a pipe";
    return false;
  }
  return true;
}

bool FdSink::write(const void *data, size_t len) {
  auto p = static_cast<const char *>(data);
  while (len > 0) {
    ssize_t n = ::write(fd_, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = std::string("standard output: ") + strerror(errno);
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<Sink> make_null_sink() { return std::make_unique<NullSink>(); }

std::unique_ptr<Sink> make_fd_sink(int fd) {
  return std::make_unique<FdSink>(fd);
}

}  // namespace vellcli
