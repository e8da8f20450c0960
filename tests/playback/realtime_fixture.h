// Playback through the real plugin into a model of the player host's own
// ALSA output, in real time, driven the way the host drives a song: play,
// get_time every 10 ms until -1, stop.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/lib/host.h"
#include "host/lib/host_alsa_model.h"
#include "host/outputs/cli_output.h"
#include "host/outputs/host_alsa_output.h"
#include "tests/playback/playback_fixture.h"

namespace vtest {

// What the model's device played, one string a stream.
class HeardSink : public vellcli::Sink {
 public:
  bool open(int, int) override {
    std::lock_guard<std::mutex> lock(mu_);
    streams_.emplace_back();
    return true;
  }
  bool write(const void *data, size_t len) override {
    std::lock_guard<std::mutex> lock(mu_);
    streams_.back().append(static_cast<const char *>(data), len);
    return true;
  }
  std::vector<std::string> streams() {
    std::lock_guard<std::mutex> lock(mu_);
    return streams_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> streams_;
};

// One song as the host saw it.
struct SongRun {
  std::vector<int> times;  // every get_time before the end
  bool ended = false;      // get_time said -1 before the timeout
  int64_t end_ns = 0;      // when it did
};

inline int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// n bytes that differ from song to song, whole frames of them.
inline std::string song_bytes(long n, int seed) {
  std::string s(n, '\0');
  for (long i = 0; i < n; i++)
    s[i] = static_cast<char>(i * 7 + seed * 31 + i / 1000);
  return s;
}

constexpr long one_second = 176400;  // bytes

class RealtimeTest : public PlaybackTest {
 protected:
  // Players: "cat" plays a file as it is.
  void SetUp() override {
    PlaybackTest::SetUp();
    add_player("cat",
               "case \"$1\" in\nisOurFile) exit 0;;\n"
               "play) exec cat \"$2\";;\nesac");
  }
  void TearDown() override {
    if (ip) ip->stop();
    PlaybackTest::TearDown();
  }
  void load_model(vellhost::HostAlsaTimings t = {}) {
    model = std::make_shared<vellhost::HostAlsaModel>(t);
    auto sink = std::make_unique<HeardSink>();
    heard = sink.get();
    vellhost::set_hooks({});
    OutputPlugin *o = vellcli::install_output(
        vellcli::make_host_alsa_output(model, std::move(sink)));
    ASSERT_TRUE(load(o));
  }
  std::string song(const std::string &name, long bytes, int seed) {
    write_file(name, song_bytes(bytes, seed));
    return path(name);
  }
  // The host's loop for one song; each_poll runs after every get_time.
  SongRun play_song(const std::string &file,
                    const std::function<void()> &each_poll = {},
                    std::chrono::seconds timeout = std::chrono::seconds(30)) {
    SongRun r;
    std::string p = file;
    ip->play_file(p.data());
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int t = ip->get_time();
      if (t == -1) {
        r.ended = true;
        r.end_ns = steady_ns();
        break;
      }
      r.times.push_back(t);
      if (each_poll) each_poll();
      std::this_thread::sleep_for(10ms);
    }
    ip->stop();
    return r;
  }
  // Polls the model until pred holds; false on timeout.
  bool wait_model(const std::function<bool()> &pred,
                  std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
  }
  long written_now() {
    auto s = model->streams();
    return s.empty() ? 0 : s.back().written;
  }
  long period_bytes() { return one_second * model->timings().period_ms / 1000; }

  std::shared_ptr<vellhost::HostAlsaModel> model;
  HeardSink *heard = nullptr;  // owned by the installed output
};

// Whether a stream as heard is the song whole, followed by nothing but
// silence (the plugin writes it behind a song's end until the end has
// played; the close drops the rest).
inline bool heard_whole(const std::string &heard, const std::string &song) {
  return heard.size() >= song.size() &&
         heard.compare(0, song.size(), song) == 0 &&
         heard.find_first_not_of('\0', song.size()) == std::string::npos;
}

// Whether the times never go back.
inline bool never_back(const std::vector<int> &times) {
  for (size_t i = 1; i < times.size(); i++)
    if (times[i] < times[i - 1]) return false;
  return true;
}

}  // namespace vtest
