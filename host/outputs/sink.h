// Where the output's PCM goes: a WAV file, a descriptor, or nowhere.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>

namespace vellcli {

class Sink {
 public:
  virtual ~Sink() = default;
  // Host thread, before the plugin is loaded: opens what the sink writes
  // to, so that a target that can't be had is told once, up front.  False,
  // with error() saying why, when it can't.  open() does it if it wasn't
  // done.
  virtual bool prepare() { return true; }
  // Host thread, before the pump starts: a new stream in this format.
  virtual bool open(int rate, int channels) = 0;
  // Pump thread: the stream's next bytes.  False when they were lost.
  virtual bool write(const void *data, size_t len) = 0;
  // Host thread, after the pump has ended: the stream is over.
  virtual void close() {}
  // Host thread, once, at the end of the run.  False when the file could
  // not be completed.
  virtual bool finish() { return true; }
  // What went wrong last.  Written by the thread whose call failed; read by
  // the host thread once the pump has ended.
  const std::string &error() const { return error_; }

 protected:
  std::string error_;
};

std::unique_ptr<Sink> make_null_sink();
// Writes to fd, which stays ours to close; -1: standard output is closed,
// and prepare() says so.
std::unique_ptr<Sink> make_fd_sink(int fd);
// One WAV file for the whole run: every stream of the run is appended to
// it, and the file is complete once finish() has run.  Written from the
// first open(), so a run that plays nothing leaves no file (and an old one
// as it was).  A file whose data outgrows what a WAV header can count
// (4 GiB) becomes RF64.  "-" and "/dev/stdout" are our standard output.
// A target that can't seek (a pipe, a FIFO) gets a stream: a header that
// leaves the length open, then the data.
std::unique_ptr<Sink> make_wav_sink(const std::string &path);

}  // namespace vellcli
