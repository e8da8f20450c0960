// Seeking: the player started again at the new place, the output flushed
// to it, and whatever the host does meanwhile.
#include <signal.h>

#include <atomic>

#include "tests/playback/playback_fixture.h"

namespace {

using namespace std::chrono_literals;
using vtest::PlaybackTest;

long bytes_of(long ms) { return ms * 44100 / 1000 * 4; }

class SeekTest : public PlaybackTest {
 protected:
  // Plays a song of the recording player that can seek, of this many
  // seconds, and returns once the plugin knows its length (and so that it
  // seeks).  The output has no room until the test gives it some.
  void play_seekable(long seconds, const char *mode = "exact") {
    setenv("RECORD_PLAY_BYTES",
           std::to_string(bytes_of(seconds * 1000)).c_str(), 1);
    setenv("RECORD_SEEK", mode, 1);
    setenv("RECORD_INFO",
           ("length " + std::to_string(seconds * 1000) + "\n").c_str(), 1);
    if (!ip) load_recording_player();
    replay();
  }
  // Plays the song again, as play_seekable does.
  void replay() {
    out.free_bytes = 0;
    play(path("song.raw"));
    ASSERT_TRUE(out.wait_for_length(10s));
  }
  std::vector<long> flushes() {
    std::vector<long> v;
    for (auto &c : out.calls_named("flush")) v.push_back(c.args[0]);
    return v;
  }
  bool wait_flushes(size_t n) { return out.wait_for_flushes(n, 10s); }
  // Waits until the song's last, partial block has been written.
  bool wait_for_last_block() {
    return out.wait_until(
        [](const std::vector<vellhost::OutputCall> &calls) {
          return !calls.empty() && calls.back().name == "write_audio" &&
                 calls.back().args[0] < 2048;
        },
        10s);
  }
  std::string starts() { return vtest::read_file("starts.log"); }
};

struct PlaceCase {
  const char *name;
  const char *mode;  // how the player starts at an offset
  long round_ms;
  long landed_ms;  // where the sound really resumes
  std::vector<long> flushes;
};

class PlaceTest : public SeekTest,
                  public ::testing::WithParamInterface<PlaceCase> {};

// However the player starts, the sound resumes where asked, or where the
// player says it is when that is later; the clock says the same.
TEST_P(PlaceTest, SoundAndClockResumeAtTheNewPlace) {
  const PlaceCase &c = GetParam();
  setenv("RECORD_SEEK_ROUND_MS", std::to_string(c.round_ms).c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(play_seekable(10, c.mode));
  ip->seek(4);
  EXPECT_EQ(ip->get_time(), 4000);  // at once, before the pump has moved
  ASSERT_TRUE(wait_flushes(c.flushes.size()));
  out.free_bytes = 1 << 20;
  int last = 0;
  while (ip->get_time() != -1) {
    int t = ip->get_time();
    if (t == -1) break;
    EXPECT_GE(t, last);  // never back by itself
    last = t;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(flushes(), c.flushes);
  std::string whole = vtest::pattern(bytes_of(10000));
  EXPECT_TRUE(out.written_after_flush() == whole.substr(bytes_of(c.landed_ms)))
      << out.written_after_flush().size();
  EXPECT_EQ(starts(), "0\n4000\n");
  ip->stop();
  EXPECT_EQ(vtest::child_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Places, PlaceTest,
    ::testing::Values(PlaceCase{"Exact", "exact", 0, 4000, {4000}},
                      PlaceCase{"Earlier", "round", 3000, 4000, {4000}},
                      PlaceCase{"SaysNothing", "ignore", 0, 4000, {4000}},
                      PlaceCase{"Later", "late", 500, 4500, {4000, 4500}}),
    [](const ::testing::TestParamInfo<PlaceCase> &i) { return i.param.name; });

TEST_F(SeekTest, PausedStaysPausedAcrossASeek) {
  ASSERT_NO_FATAL_FAILURE(play_seekable(10));
  ip->pause(1);
  ip->seek(2);
  ASSERT_TRUE(wait_flushes(1));
  out.free_bytes = 1 << 20;
  // Paused, the song is not over however much was written.
  ASSERT_TRUE(wait_for_last_block());
  EXPECT_NE(ip->get_time(), -1);
  std::vector<long> pauses;
  for (auto &c : out.calls_named("pause")) pauses.push_back(c.args[0]);
  EXPECT_EQ(pauses, std::vector<long>{1});  // the plugin resumes nothing
  ip->pause(0);
  ASSERT_TRUE(wait_end());
  EXPECT_TRUE(out.written_after_flush() ==
              vtest::pattern(bytes_of(10000)).substr(bytes_of(2000)));
  ip->stop();
}

// Dragging the slider: many seeks, one player left, at the last place.
TEST_F(SeekTest, ABurstEndsAtTheLastWithOnePlayer) {
  ASSERT_NO_FATAL_FAILURE(play_seekable(60));
  for (int s = 1; s <= 40; s++) ip->seek(s);
  EXPECT_EQ(ip->get_time(), 40000);
  // The last flush is to the last place.  Behind it the new run's first
  // block may already have gone to the visualisation, however soon this
  // thread looks.
  ASSERT_TRUE(out.wait_until(
      [](const std::vector<vellhost::OutputCall> &calls) {
        for (auto c = calls.rbegin(); c != calls.rend(); ++c)
          if (c->name == "flush") return c->args[0] == 40000;
        return false;
      },
      10s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(vtest::child_count(), 1);
  out.free_bytes = 1 << 20;
  ASSERT_TRUE(wait_end());
  EXPECT_TRUE(out.written_after_flush() ==
              vtest::pattern(bytes_of(60000)).substr(bytes_of(40000)));
  ip->stop();
  EXPECT_EQ(vtest::child_count(), 0);
}

TEST_F(SeekTest, AtOrPastTheEndEndsTheSong) {
  for (int s : {2, 5}) {
    ASSERT_NO_FATAL_FAILURE(play_seekable(2));
    ip->seek(s);
    ASSERT_TRUE(wait_flushes(1));
    out.free_bytes = 1 << 20;
    ASSERT_TRUE(wait_end());
    EXPECT_EQ(out.written_after_flush(), "");
    ip->stop();
    out.reset();
  }
}

// After the whole song was written, while the output still plays it out.
TEST_F(SeekTest, BackAfterTheEndWasWritten) {
  ASSERT_NO_FATAL_FAILURE(play_seekable(1));
  out.playing = 1;
  out.free_bytes = 1 << 20;
  ASSERT_TRUE(wait_for_last_block());
  ip->seek(0);
  ASSERT_TRUE(wait_flushes(1));
  out.playing = 0;
  ASSERT_TRUE(wait_end());
  EXPECT_TRUE(out.written_after_flush() == vtest::pattern(bytes_of(1000)));
  ip->stop();
}

TEST_F(PlaybackTest, NoSeekWithoutAPlayerThatSaidItCan) {
  setenv("RECORD_PLAY_BYTES", "300000", 1);
  setenv("RECORD_INFO", "length 1700\n", 1);
  load_recording_player();
  ip->seek(3);  // no song
  EXPECT_TRUE(out.calls().empty());
  play(path("song.raw"));
  ip->seek(1);
  ASSERT_TRUE(wait_end());
  ip->seek(1);
  EXPECT_TRUE(out.calls_named("flush").empty());
  EXPECT_EQ(out.written_bytes(), vtest::pattern(300000));
  EXPECT_EQ(vtest::read_file("starts.log"), "0\n");
  ip->stop();
}

struct EarlyCase {
  const char *name;
  bool seekable;
  int seconds;  // the seek
  long from;    // the song (6 s) is written from this byte on
};

void PrintTo(const EarlyCase &c, std::ostream *os) { *os << c.name; }

class EarlySeekTest : public PlaybackTest,
                      public ::testing::WithParamInterface<EarlyCase> {};

// A seek that comes before the player has said whether it seeks (a host
// that seeks as soon as it has started the song) waits for that word: it
// is carried out before anything is written, or dropped.
TEST_P(EarlySeekTest, WaitsForThePlayersWord) {
  const EarlyCase &c = GetParam();
  add_player("late",
             std::string("case \"$1\" in\nisOurFile) exit 0;;\n"
                         "play) s=${VELL_START_MS:-0}\n"
                         "  [ $s = 0 ] && sleep 0.2\n"
                         "  printf '") +
                 (c.seekable ? "seekable\\n" : "") +
                 "length 6000\\nstart %s\\n' $s >>/dev/fd/$VELL_INFO_FD\n"
                 "  echo $s >>starts.log\n"
                 "  exec tail -c +$((s * 1764 / 10 + 1)) \"$2\";;\nesac");
  ASSERT_TRUE(load());
  std::string song = vtest::pattern(bytes_of(6000));
  vtest::write_file("song.raw", song);
  play(path("song.raw"));
  ip->seek(c.seconds);
  ASSERT_TRUE(wait_end());
  EXPECT_TRUE(
      out.written_bytes() ==
      song.substr(std::min<long>(c.from, static_cast<long>(song.size()))))
      << out.written_bytes().size() << " bytes written";
  // The run that was asked to start over may have said so before its end.
  std::string last = c.seekable ? std::to_string(c.seconds * 1000) : "0";
  std::string starts = vtest::read_file("starts.log");
  EXPECT_TRUE(starts.size() > last.size() &&
              starts.compare(starts.size() - last.size() - 1, last.size() + 1,
                             last + "\n") == 0)
      << starts;
  ip->stop();
  EXPECT_EQ(vtest::child_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Players, EarlySeekTest,
    ::testing::Values(EarlyCase{"Seekable", true, 2, bytes_of(2000)},
                      EarlyCase{"PastTheEnd", true, 10, bytes_of(10000)},
                      EarlyCase{"NotSeekable", false, 2, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Stop right after a seek, while other threads ask for the time and about
// files: nothing hangs, nothing is left behind.
TEST_F(SeekTest, StopRightAfterSeeksWhileOthersAsk) {
  setenv("RECORD_PLAY_PIECE", "1000", 1);
  std::atomic<bool> done{false};
  load_recording_player();
  int fds = vtest::open_fds();
  ASSERT_NO_FATAL_FAILURE(play_seekable(30));
  std::string other = path("other.raw");
  std::thread asker([&] {
    while (!done) {
      ip->get_time();
      ip->is_our_file(other.data());
    }
  });
  for (int round = 0; round < 10; round++) {
    if (round > 0) {
      out.reset();
      ASSERT_NO_FATAL_FAILURE(replay());
    }
    out.free_bytes = round % 2 ? 1 << 20 : 0;
    for (int s = 0; s < round; s++) ip->seek(s + 1);
    ip->stop();
    EXPECT_EQ(vtest::child_count(), 0);
  }
  done = true;
  asker.join();
  EXPECT_EQ(vtest::open_fds(), fds);
}

}  // namespace
