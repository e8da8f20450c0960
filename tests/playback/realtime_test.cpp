// Songs through a real-time output that behaves as the host's own ALSA
// output does: it starts only when full or told the stream has ended, keeps
// the last period of what it was given back until more comes behind it and
// says it no longer plays once only that is left, pauses by saying it
// doesn't play, steps its clock back now and then, and drops what it has
// not played when it is closed.
#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/playback/realtime_fixture.h"

namespace {

using namespace std::chrono_literals;
using vtest::one_second;
using vtest::RealtimeTest;

// The model as the host's output is: a stream followed by nothing but
// buffer_free calls never has its last period played, whatever the wait,
// and the close drops it; with more behind it, it plays.
TEST_F(RealtimeTest, ModelKeepsTheLastPeriodUntilMoreComes) {
  vellhost::HostAlsaModel m;
  const long period = one_second * m.timings().period_ms / 1000;
  std::string song = vtest::song_bytes(one_second / 2, 1);
  for (int more : {0, 1}) {
    ASSERT_TRUE(m.open(FMT_S16_LE, 44100, 2));
    for (size_t i = 0; i < song.size(); i += 2048)
      m.write(song.data() + i,
              static_cast<int>(std::min<size_t>(2048, song.size() - i)));
    m.free_bytes();
    m.free_bytes();
    if (more) {
      std::string silence(period, '\0');
      m.write(silence.data(), static_cast<int>(silence.size()));
    }
    // Its whole length and as long again, asking for room only.
    auto until = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < until) {
      m.free_bytes();
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(m.playing()) << more;
    m.close();
    vellhost::HeardStream s = m.streams().back();
    if (more) {
      EXPECT_TRUE(vtest::heard_whole(s.bytes, song)) << "not heard whole";
    } else {
      EXPECT_EQ(s.heard, static_cast<long>(song.size()) - period);
      EXPECT_TRUE(s.bytes == song.substr(0, song.size() - period));
    }
  }
}

// Every song heard whole, in order, however short; one after the other,
// with a gap that stays short (the benchmark measures it).
TEST_F(RealtimeTest, PlaylistOfShortSongsHeardWholeInOrder) {
  load_model();
  const long lengths[] = {2048,       one_second / 10,    one_second / 2,
                          one_second, one_second * 3 / 2, one_second * 3};
  std::vector<std::string> songs;
  for (long n : lengths) {
    std::string f = song("s" + std::to_string(songs.size()) + ".pcm", n,
                         static_cast<int>(songs.size()));
    songs.push_back(vtest::song_bytes(n, static_cast<int>(songs.size())));
    vtest::SongRun r = play_song(f);
    EXPECT_TRUE(r.ended) << n;
    EXPECT_TRUE(vtest::never_back(r.times)) << n;
  }
  auto heard = this->heard->streams();
  auto streams = model->streams();
  ASSERT_EQ(heard.size(), songs.size());
  for (size_t i = 0; i < songs.size(); i++) {
    EXPECT_TRUE(vtest::heard_whole(heard[i], songs[i]))
        << "song " << i << " not heard whole: " << heard[i].size() << " of "
        << songs[i].size() << " bytes";
    if (i == 0 || streams[i].first_sound_ns == 0) continue;
    int64_t last =
        streams[i - 1].played_ns(static_cast<long>(songs[i - 1].size()));
    ASSERT_NE(last, 0) << "song " << i - 1 << " never ended";
    int64_t gap = streams[i].first_sound_ns - last;
    EXPECT_GT(gap, 0) << "song " << i << " began before the last ended";
    EXPECT_LT(gap, 1000000000) << "song " << i;
  }
}

// An output that keeps what it is given (the host's disk writer: it never
// says it plays, its clock is its written time) gets exactly the decode,
// nothing behind it, also once the user has switched to it from the
// real-time output that needed silence behind every song.
TEST_F(RealtimeTest, DiskWriterAfterARealTimeOutputGetsTheDecode) {
  load_model();
  std::string first = song("first.pcm", one_second / 2, 1);
  ASSERT_TRUE(play_song(first).ended);
  ASSERT_TRUE(vtest::heard_whole(heard->streams().back(),
                                 vtest::song_bytes(one_second / 2, 1)));
  ip->output = out.plugin();
  for (long n : {2048L, one_second / 2 + 1000}) {
    out.reset();
    ASSERT_TRUE(play_song(song("next.pcm", n, 2)).ended) << n;
    EXPECT_TRUE(out.written_bytes() == vtest::song_bytes(n, 2))
        << out.written_bytes().size() << " bytes of " << n;
  }
}

// A short song is never skipped at its start: it is written in a moment,
// long before the output has played any of it.
TEST_F(RealtimeTest, HundredStartsOfAShortSongNoneSkipped) {
  load_model();
  std::string f = song("short.pcm", one_second / 10, 1);
  std::string whole = vtest::song_bytes(one_second / 10, 1);
  for (int i = 0; i < 100; i++) EXPECT_TRUE(play_song(f).ended) << i;
  auto heard = this->heard->streams();
  ASSERT_EQ(heard.size(), 100u);
  int skipped = 0;
  for (auto &h : heard) skipped += !vtest::heard_whole(h, whole);
  EXPECT_EQ(skipped, 0);
}

// The output's clock steps back now and then; the song's time, asked by
// several host threads at once, never does.
TEST_F(RealtimeTest, TimeNeverGoesBack) {
  load_model();
  std::string f = song("song.pcm", 2 * one_second, 1);
  std::atomic<bool> done{false};
  std::vector<std::vector<int>> seen(2);
  std::vector<std::thread> others;
  std::atomic<bool> playing{false};
  for (auto &s : seen)
    others.emplace_back([&] {
      while (!done) {
        int t = playing ? ip->get_time() : -1;
        if (t >= 0) s.push_back(t);
        std::this_thread::sleep_for(1ms);
      }
    });
  vtest::SongRun r = play_song(f, [&] { playing = true; });
  playing = false;
  done = true;
  for (auto &t : others) t.join();
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(vtest::never_back(r.times));
  for (auto &s : seen) EXPECT_TRUE(vtest::never_back(s));
  EXPECT_GT(model->streams().back().clock_steps_back, 0)
      << "the output's clock never stepped back: nothing was shown";
  int highest = r.times.empty() ? 0 : r.times.back();
  for (auto &s : seen)
    if (!s.empty()) highest = std::max(highest, s.back());
  EXPECT_GE(highest, 1500) << "the time stood still";
}

// A clock that stops a period short of the end can't keep a song going:
// it ends soon after its sound, and is heard whole.
TEST_F(RealtimeTest, ClockThatStopsShortEndsTheSong) {
  vellhost::HostAlsaTimings t;
  t.clock_stops_short = true;
  load_model(t);
  std::vector<vtest::SongRun> runs;
  for (int i = 0; i < 2; i++)
    runs.push_back(play_song(song("s.pcm", one_second / 2, i), {}, 10s));
  auto heard = this->heard->streams();
  auto streams = model->streams();
  ASSERT_EQ(heard.size(), 2u);
  for (int i = 0; i < 2; i++) {
    EXPECT_TRUE(runs[i].ended);
    std::string whole = vtest::song_bytes(one_second / 2, i);
    EXPECT_TRUE(vtest::heard_whole(heard[i], whole)) << i;
    int64_t last = streams[i].played_ns(static_cast<long>(whole.size()));
    ASSERT_NE(last, 0) << i;
    // The silence behind it brings its end out; a generous margin for a
    // busy machine.
    EXPECT_LT(runs[i].end_ns - last, 2000000000) << i;
  }
}

enum class Point {
  before_end_written,  // the player has more to write
  after_end_written,   // the whole song is in the output, which plays it
  last_period,         // the output holds no more than its last period
};

struct PauseCase {
  const char *name;
  long bytes;
  bool slow_end;  // the player waits a second before its second half
  Point point;
};

void PrintTo(const PauseCase &c, std::ostream *os) { *os << c.name; }

class PauseTest : public RealtimeTest,
                  public ::testing::WithParamInterface<PauseCase> {};

// A pause anywhere holds the song where it stands, for as long as it lasts,
// and the song goes on from there.
TEST_P(PauseTest, HoldsAndResumes) {
  const PauseCase &c = GetParam();
  add_player("cat",
             "case \"$1\" in\nisOurFile) exit 0;;\n"
             "play) [ -n \"$SLOW_END\" ] || exec cat \"$2\"\n"
             "  head -c $SLOW_END \"$2\"; sleep 1\n"
             "  tail -c +$((SLOW_END + 1)) \"$2\";;\nesac");
  if (c.slow_end)
    setenv("SLOW_END", std::to_string(c.bytes / 2 / 4 * 4).c_str(), 1);
  else
    unsetenv("SLOW_END");
  // A wide last period, so that the test meets it on a busy machine.
  vellhost::HostAlsaTimings t;
  t.period_ms = 250;
  load_model(t);
  std::string f = song("song.pcm", c.bytes, 3);

  auto at_point = [&] {
    long written = written_now(), unplayed = model->unplayed();
    switch (c.point) {
      case Point::before_end_written:
        return written > 0 && written < c.bytes &&
               (c.slow_end || model->started());
      case Point::after_end_written:
        return written == c.bytes && model->started() &&
               unplayed > period_bytes() + one_second / 5;
      case Point::last_period: {
        long played = model->streams().back().heard;
        return written >= c.bytes && played < c.bytes &&
               played >= c.bytes - period_bytes();
      }
    }
    return false;
  };
  bool paused = false, held = true;
  std::string heard_at_pause;
  vtest::SongRun r = play_song(f, [&] {
    if (paused || !at_point()) return;
    paused = true;
    ip->pause(1);
    int at = ip->get_time();
    long played = model->streams().back().heard;
    for (int i = 0; i < 30; i++) {
      std::this_thread::sleep_for(10ms);
      int now = ip->get_time();
      if (now != at) held = false;
      EXPECT_NE(now, -1) << "the pause ended the song";
    }
    EXPECT_EQ(model->streams().back().heard, played) << "the output played on";
    ip->pause(0);
  });
  unsetenv("SLOW_END");
  ASSERT_TRUE(paused) << "the song never came to the point";
  EXPECT_TRUE(held) << "the time moved while paused";
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(vtest::never_back(r.times));
  auto heard = this->heard->streams();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_TRUE(vtest::heard_whole(heard[0], vtest::song_bytes(c.bytes, 3)))
      << "not heard whole: " << heard[0].size() << " of " << c.bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Points, PauseTest,
    ::testing::Values(PauseCase{"short_before_end_written", one_second, true,
                                Point::before_end_written},
                      PauseCase{"short_after_end_written", one_second, false,
                                Point::after_end_written},
                      PauseCase{"short_last_period", one_second, false,
                                Point::last_period},
                      PauseCase{"long_before_end_written", 5 * one_second,
                                false, Point::before_end_written},
                      PauseCase{"long_after_end_written", 5 * one_second, false,
                                Point::after_end_written},
                      PauseCase{"long_last_period", 5 * one_second, false,
                                Point::last_period}),
    [](const auto &info) { return std::string(info.param.name); });

enum class Phase {
  filling,       // the output has not started; the player writes slowly
  waiting_room,  // the output is full and plays; the pump waits for room
  end_written,   // all of it is in the output, which plays it
  last_period,   // the output holds its last period
  paused,        // paused after the end was written
  played_out,    // get_time has said -1; the host has not stopped yet
};

struct StopCase {
  const char *name;
  long bytes;
  Phase phase;
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class StopPhaseTest : public RealtimeTest,
                      public ::testing::WithParamInterface<StopCase> {};

// Stop returns within its bound in every phase of a song, and leaves no
// player, descriptor or open output behind.  Until then the song is on.
TEST_P(StopPhaseTest, ReturnsAndLeavesNothing) {
  const StopCase &c = GetParam();
  if (c.phase == Phase::filling)
    add_player("cat",
               "case \"$1\" in\nisOurFile) exit 0;;\n"
               "play) head -c 100000 \"$2\"; exec sleep 30;;\nesac");
  vellhost::HostAlsaTimings t;
  t.period_ms = 250;
  load_model(t);
  std::string f = song("song.pcm", c.bytes, 1);
  ASSERT_EQ(ip->is_our_file(f.data()), 1);
  int fds = vtest::open_fds(), threads = vtest::thread_count();
  ip->play_file(f.data());
  auto reached = [&] {
    long written = written_now(), unplayed = model->unplayed();
    switch (c.phase) {
      case Phase::filling:
        return written >= 90000;  // whole blocks of it
      case Phase::waiting_room:
        return model->started() && written < c.bytes;
      case Phase::end_written:
      case Phase::paused:
        return written == c.bytes && unplayed > period_bytes() + 10000;
      case Phase::last_period: {
        long played = model->streams().back().heard;
        return written >= c.bytes && played < c.bytes &&
               played >= c.bytes - period_bytes();
      }
      case Phase::played_out:
        return ip->get_time() == -1;
    }
    return false;
  };
  ASSERT_TRUE(wait_model(reached));
  if (c.phase == Phase::paused) ip->pause(1);
  std::this_thread::sleep_for(20ms);
  if (c.phase != Phase::played_out) {
    EXPECT_NE(ip->get_time(), -1);
  }
  auto t0 = std::chrono::steady_clock::now();
  ip->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(ip->get_time(), -1);
  EXPECT_NE(model->streams().back().close_ns, 0) << "the output is open";
  EXPECT_EQ(vtest::child_count(), 0);
  EXPECT_EQ(vtest::open_fds(), fds);
  EXPECT_EQ(vtest::thread_count_back_to(threads), threads);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, StopPhaseTest,
    ::testing::Values(
        StopCase{"filling", 4 * one_second, Phase::filling},
        StopCase{"waiting_for_room", 5 * one_second, Phase::waiting_room},
        StopCase{"end_written", one_second, Phase::end_written},
        StopCase{"last_period", one_second, Phase::last_period},
        StopCase{"paused", one_second, Phase::paused},
        StopCase{"played_out", one_second / 2, Phase::played_out}),
    [](const auto &info) { return std::string(info.param.name); });

// A seek in real time: the host's output is flushed to the new time, its
// clock goes on from there and never back, and what is heard after the
// seek is the song from there to its end.
TEST_F(RealtimeTest, SeekHeardFromTheNewPlace) {
  add_player("seeker",
             "case \"$1\" in\nisOurFile) exit 0;;\n"
             "play) s=${VELL_START_MS:-0}\n"
             "  printf 'seekable\\nlength 6000\\nstart %s\\n' $s "
             ">>/dev/fd/$VELL_INFO_FD\n"
             "  exec tail -c +$((s * 1764 / 10 + 1)) \"$2\";;\nesac");
  std::remove("players/cat");
  ASSERT_NO_FATAL_FAILURE(load_model());
  std::string file = song("seek.raw", 6 * one_second, 3);
  ASSERT_EQ(ip->is_our_file(file.data()), 1);
  // play_song asks the time, keeps it, then comes here: after the seek,
  // the times from poll seek_at on.
  size_t polls = 0, seek_at = 0;
  vtest::SongRun r = play_song(file, [&] {
    polls++;
    if (seek_at == 0 && ip->get_time() >= 1000) {
      ip->seek(4);
      seek_at = polls;
    }
  });
  ASSERT_TRUE(r.ended);
  ASSERT_GT(seek_at, 0u);
  std::vector<int> after(r.times.begin() + seek_at, r.times.end());
  ASSERT_FALSE(after.empty());
  EXPECT_GE(after.front(), 4000);
  EXPECT_TRUE(vtest::never_back(after));
  ASSERT_EQ(this->heard->streams().size(), 1u);
  std::string heard = this->heard->streams().back();
  std::string tail =
      vtest::song_bytes(6 * one_second, 3).substr(4 * one_second);
  size_t at = heard.find(tail);
  ASSERT_NE(at, std::string::npos) << "the song's end from 4 s not heard";
  EXPECT_TRUE(vtest::heard_whole(heard.substr(at), tail));
  EXPECT_LT(heard.size(), static_cast<size_t>(4 * one_second));
}

struct SlowExitCase {
  const char *name;
  long bytes;
  int told_ms;  // the length the player tells
};

void PrintTo(const SlowExitCase &c, std::ostream *os) { *os << c.name; }

class SlowExitTest : public RealtimeTest,
                     public ::testing::WithParamInterface<SlowExitCase> {};

// A player that tells the length and is slow to exit after its last
// sample, through an output that takes the song as fast as it comes (the
// host's disk writer), in a host that moves on by itself once the time is
// within 120 ms of the told length: the song's last, partial block must
// not wait for the player's exit.  Here the player lingers until it is
// stopped, and the host moves on once the output has had a moment to take
// what the pipe holds; a host that waits for the end (the player lingering
// 0.3 s) gets the same bytes.
TEST_P(SlowExitTest, LastBlockBeforeTheHostMovesOn) {
  const SlowExitCase &c = GetParam();
  add_player("slow",
             "case \"$1\" in\nisOurFile) exit 0;;\n"
             "play) printf 'length %s\\n' $TOLD >>/dev/fd/$VELL_INFO_FD\n"
             "  cat \"$2\"; exec sleep $LINGER;;\nesac");
  std::remove("players/cat");
  setenv("TOLD", std::to_string(c.told_ms).c_str(), 1);
  ASSERT_TRUE(load());
  std::string f = song("song.pcm", c.bytes, 2);
  std::string whole = vtest::song_bytes(c.bytes, 2);
  for (bool moves_on : {true, false}) {
    out.reset();
    setenv("LINGER", moves_on ? "30" : "0.3", 1);
    std::string p = f;
    ip->play_file(p.data());
    auto end = std::chrono::steady_clock::now() + 20s;
    int t;
    while ((t = ip->get_time()) != -1 &&
           std::chrono::steady_clock::now() < end) {
      if (moves_on && t >= c.told_ms - 120) {
        out.wait_until(
            [&](const std::vector<vellhost::OutputCall> &calls) {
              long n = 0;
              for (auto &call : calls)
                if (call.name == "write_audio") n += call.args[0];
              return n >= c.bytes;
            },
            2s);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    ip->stop();
    EXPECT_TRUE(out.written_bytes() == whole)
        << (moves_on ? "moving on: " : "to the end: ")
        << out.written_bytes().size() << " of " << c.bytes << " bytes";
  }
  unsetenv("TOLD");
  unsetenv("LINGER");
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, SlowExitTest,
    ::testing::Values(
        // 3 s: the last block is 816 bytes.
        SlowExitCase{"exact", 3 * one_second, 3000},
        // Told 50 ms long, or a millisecond short.
        SlowExitCase{"told_long", 3 * one_second, 3050},
        SlowExitCase{"told_short", 3 * one_second, 2999},
        SlowExitCase{"short_song", one_second / 2 + 1000, 505}),
    [](const auto &info) { return std::string(info.param.name); });

// After a seek to a player that is slow to start, the time shows the asked
// place until its sound plays (though the output's clock runs on from the
// flush meanwhile), and then runs on with the sound.
TEST_F(RealtimeTest, TimeAfterASeekWaitsForItsSound) {
  add_player("seeker",
             "case \"$1\" in\nisOurFile) exit 0;;\n"
             "play) s=${VELL_START_MS:-0}\n"
             "  printf 'seekable\\nlength 8000\\n' >>/dev/fd/$VELL_INFO_FD\n"
             "  [ $s = 0 ] || sleep 0.4\n"
             "  printf 'start %s\\n' $s >>/dev/fd/$VELL_INFO_FD\n"
             "  exec tail -c +$((s * 1764 / 10 + 1)) \"$2\";;\nesac");
  std::remove("players/cat");
  ASSERT_NO_FATAL_FAILURE(load_model());
  std::string file = song("seek.raw", 8 * one_second, 4);
  long heard_at_seek = -1;
  int ahead = 0, last = 0;
  vtest::SongRun r = play_song(file, [&] {
    if (heard_at_seek < 0) {
      if (ip->get_time() < 1000) return;
      heard_at_seek = model->streams().back().heard;
      ip->seek(3);
      return;
    }
    int t = ip->get_time();
    if (t < 0) return;
    long heard = model->streams().back().heard - heard_at_seek;
    // What has played since the seek, counted from the asked place; a few
    // milliseconds for the clock's rounding.
    int sound_ms = 3000 + static_cast<int>(heard * 1000 / one_second);
    ahead = std::max(ahead, t - sound_ms);
    last = std::max(last, t);
  });
  ASSERT_TRUE(r.ended);
  ASSERT_GE(heard_at_seek, 0);
  EXPECT_LE(ahead, 5) << "the time ran ahead of the sound";
  EXPECT_GE(last, 7000) << "the time did not run on";
}

}  // namespace
