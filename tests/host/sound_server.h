// A private PulseAudio daemon for the tests: one null sink, which plays in
// real time into nothing, reached over one socket in the test's directory,
// with one silent stream of its own playing at a small latency, as a
// desktop's sound server plays its system sounds and the rest.
// No system script is loaded and nothing outside the directory is used.
#pragma once

#include <sys/types.h>

#include <string>

namespace vtest {

class SoundServer {
 public:
  SoundServer() = default;
  SoundServer(const SoundServer &) = delete;
  SoundServer &operator=(const SoundServer &) = delete;
  ~SoundServer() { stop(); }

  // Starts the daemon with its home and runtime directories under dir and
  // waits until it takes connections; false with the reason in *why.
  bool start(const std::string &dir, std::string *why);
  // Ends the daemon by its pid and reaps it.
  void stop();
  // The socket, as an ALSA pulse PCM's "server" takes it.
  std::string server() const { return "unix:" + socket_; }

 private:
  pid_t pid_ = -1;
  pid_t keeper_ = -1;  // a stream that keeps the sink's latency small
  std::string socket_;
};

}  // namespace vtest
