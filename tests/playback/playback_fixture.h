// Playback through the real plugin with the recording output.
#pragma once

#include <stdlib.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/fixture.h"

namespace vtest {

using namespace std::chrono_literals;

// What the test player writes: byte i is i * 7.
inline std::string pattern(long n) {
  std::string s(n, '\0');
  for (long i = 0; i < n; i++) s[i] = static_cast<char>(i * 7);
  return s;
}

class PlaybackTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    for (const char *v :
         {"RECORD_CLAIM_STATUS", "RECORD_PLAY_BYTES", "RECORD_PLAY_PIECE",
          "RECORD_PLAY_DELAY_US", "RECORD_INFO", "RECORD_SEEK",
          "RECORD_SEEK_ROUND_MS", "RECORD_INFO_CLOSE"})
      unsetenv(v);
  }
  // Loads the plugin with the recording player as its one player.
  void load_recording_player() {
    link_player("rec", RECORD_PLAYER);
    ASSERT_TRUE(load());
  }
  void play(std::string p) { ip->play_file(p.data()); }
  // Waits until get_time reports the end; false on timeout.
  bool wait_end(std::chrono::milliseconds timeout = 10s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (ip->get_time() != -1) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // The pump's calls in order: ("add_vis_pcm" | "write_audio", length).
  std::vector<std::pair<std::string, long>> blocks() {
    std::vector<std::pair<std::string, long>> out;
    for (auto &c : out_calls())
      if (c.name == "add_vis_pcm")
        out.emplace_back(c.name, c.args[3]);
      else if (c.name == "write_audio")
        out.emplace_back(c.name, c.args[0]);
    return out;
  }
  std::vector<vellhost::OutputCall> out_calls() { return out.calls(); }
};

}  // namespace vtest
