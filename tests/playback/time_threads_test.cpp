// get_time from another host thread while the main thread plays and stops:
// it never uses the output when it is not open, and never says a song that
// is just starting is over.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "host/outputs/cli_output.h"
#include "tests/playback/playback_fixture.h"

namespace {

using namespace std::chrono_literals;

// An output that takes its time to open and to tell the time, and counts
// every call made while it is not open, and every close while a call is
// inside it.
std::atomic<bool> is_open{false};
std::atomic<int> inside{0};
std::atomic<int> misuse{0};

struct Inside {
  Inside() {
    inside++;
    if (!is_open) misuse++;
  }
  ~Inside() { inside--; }
};

class SlowOutput : public vellcli::Output {
 public:
  bool open(int, int) override {
    std::this_thread::sleep_for(20ms);
    is_open = true;
    return true;
  }
  void close() override {
    if (inside > 0) misuse++;
    is_open = false;
  }
  int output_ms() override {
    Inside in;
    std::this_thread::sleep_for(200us);
    return 0;
  }
  bool playing() override {
    Inside in;
    return true;
  }
  void write(const void *, int) override {}
  int free_bytes() override { return 1 << 20; }
  int written_ms() override { return 0; }
  void flush(int) override {}
  void pause(bool) override {}
  long stream_bytes() override { return 0; }
  bool failed() override { return false; }
  std::string error() override { return {}; }
};

class TimeThreads : public vtest::PlaybackTest {};

TEST_F(TimeThreads, GetTimeBesidePlayAndStop) {
  // Each file is new to the caches (the fake file tool makes its content
  // its type key), so play asks the player first; the claim query leaves a
  // mark while it runs.  The song never ends by itself.
  add_player("p",
             "case \"$1\" in\n"
             "isOurFile) : > claiming; sleep 0.05; exit 0;;\n"
             "play) exec sleep 30;;\nesac");
  fake_file_tool(0);
  ASSERT_TRUE(load(vellcli::install_output(std::make_unique<SlowOutput>())));

  // 2i: song i is starting (play has not returned); 2i + 1: it plays.
  // The other thread says which phase its last whole call began in.
  std::atomic<bool> done{false};
  std::atomic<int> phase{0}, acked{-1};
  std::atomic<int> over_while_starting{0};
  std::thread other([&] {
    while (!done) {
      int p = phase;
      struct stat st;
      bool claiming = stat("claiming", &st) == 0;
      int t = ip->get_time();
      if (p % 2 == 0 && claiming && t == -1) over_while_starting++;
      acked = p;
    }
  });
  for (int i = 0; i < 20; i++) {
    unlink("claiming");
    phase = 2 * i;
    std::string song =
        path("song" + std::to_string(i) + ".x" + std::to_string(i));
    vtest::write_file(song, "type " + std::to_string(i) + "\n");
    ip->play_file(song.data());
    phase = 2 * i + 1;
    // Every call that began while the song was starting has returned.
    while (acked != 2 * i + 1) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(5ms);
    ip->stop();
  }
  done = true;
  other.join();
  EXPECT_EQ(misuse, 0) << "the output was used while it was not open";
  EXPECT_EQ(over_while_starting, 0) << "a song that was starting was over";
  EXPECT_EQ(vtest::child_count(), 0);
}

}  // namespace
