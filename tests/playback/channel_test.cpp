// The info channel through the real library: what a player says reaches
// set_info, and nothing it says, or fails to say, changes its song.
#include <signal.h>

#include "tests/playback/playback_fixture.h"

namespace {

using namespace std::chrono_literals;
using vtest::PlaybackTest;

using Info = std::pair<long, std::string>;  // set_info's length and title

std::vector<Info> infos(vellhost::RecordingOutput &out) {
  std::vector<Info> v;
  for (auto &c : out.calls_named("set_info")) {
    EXPECT_EQ(c.args[1], 333000);
    EXPECT_EQ(c.args[2], 44100);
    EXPECT_EQ(c.args[3], 2);
    v.emplace_back(c.args[0], c.text);
  }
  return v;
}

struct ChannelCase {
  const char *name;
  const char *body;  // the player's play mode; $fd is the channel
  long bytes;        // of PCM, zeros
  std::vector<Info> told;
};

const ChannelCase channel_cases[] = {
    {"SaysNothing", "head -c 3000 /dev/zero", 3000, {{-1, "song"}}},
    {"LengthAndTitle",
     "printf 'length 1234\\ntitle A - B\\n' >>/dev/fd/$fd\nhead -c 3000 "
     "/dev/zero",
     3000,
     {{-1, "song"}, {1234, "A - B"}}},
    // Without the host's title functions (none in this host): "Artist -
    // Title" from the fields.
    {"TagFields",
     "printf 'length 1234\\ntag artist A\\ntag title T\\n' >>/dev/fd/$fd\n"
     "head -c 3000 /dev/zero",
     3000,
     {{-1, "song"}, {1234, "A - T"}}},
    {"Latin1Title",
     "printf 'title Caf\\351 No\\353l\\n' >>/dev/fd/$fd\n"
     "head -c 3000 /dev/zero",
     3000,
     {{-1, "song"}, {-1, "Caf\xc3\xa9 No\xc3\xabl"}}},
    {"AfterSomePcm",
     "head -c 300000 /dev/zero\nprintf 'length 9\\n' >>/dev/fd/$fd\n"
     "head -c 300000 /dev/zero",
     600000,
     {{-1, "song"}, {9, "song"}}},
    {"NoNewline",
     "printf 'length 1234' >>/dev/fd/$fd\nhead -c 3000 /dev/zero",
     3000,
     {{-1, "song"}}},
    {"Binary",
     "printf 'title \\001\\002\\nlength 12\\0003\\n\\377\\376\\n' "
     ">>/dev/fd/$fd\n"
     "head -c 3000 /dev/zero",
     3000,
     {{-1, "song"}}},
    {"HugeNumbers",
     "printf 'length 99999999999\\nlength -5\\nlength 1e9\\n' >>/dev/fd/$fd\n"
     "head -c 3000 /dev/zero",
     3000,
     {{-1, "song"}}},
    {"MegabyteTitle",
     "{ printf 'title '; head -c 1048576 /dev/zero | tr '\\0' t\n"
     "  printf '\\nlength 77\\n'; } >>/dev/fd/$fd\nhead -c 3000 /dev/zero",
     3000,
     {{-1, "song"}, {77, "song"}}},
    {"FloodWithoutNewline",
     "tr '\\0' x </dev/zero >>/dev/fd/$fd &\nhead -c 500000 /dev/zero",
     500000,
     {{-1, "song"}}},
    {"FloodOfLines",
     "yes 'length 5' >>/dev/fd/$fd &\nhead -c 500000 /dev/zero",
     500000,
     {{-1, "song"}, {5, "song"}}},
    {"HeldOpenByAChild",
     "sleep 30 >/dev/null 2>&1 &\necho $! >left.pid\nhead -c 3000 /dev/zero",
     3000,
     {{-1, "song"}}},
};

class ChannelTest : public PlaybackTest,
                    public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelTest, OnlyWhatIsSaidAndValidChanges) {
  const ChannelCase &c = GetParam();
  // dash names no descriptor above 9 in a redirection: /dev/fd does.
  add_player("p", std::string("[ \"$1\" = play ] || exit 0\n"
                              "fd=$VELL_INFO_FD\n") +
                      c.body);
  ASSERT_TRUE(load());
  int fds = vtest::open_fds();
  play(path("song.raw"));
  ASSERT_TRUE(wait_end());
  auto t0 = std::chrono::steady_clock::now();
  ip->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);  // not held up

  EXPECT_EQ(out.written_bytes(), std::string(c.bytes, '\0'));
  EXPECT_EQ(infos(out), c.told);
  EXPECT_EQ(vtest::open_fds(), fds);
  EXPECT_EQ(vtest::child_count(), 0);
  if (vtest::exists("left.pid"))
    kill(std::stoi(vtest::read_file("left.pid")), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Channel, ChannelTest,
                         ::testing::ValuesIn(channel_cases),
                         [](const ::testing::TestParamInfo<ChannelCase> &i) {
                           return i.param.name;
                         });

// A player that says its length after the last of its PCM, just before it
// exits: the pump, still busy with what the pipe holds, takes it in at the
// end of the stream.  The output is slow, so that the pipe never runs dry
// before the end: what the player said would come between two looks.
TEST_F(PlaybackTest, WhatIsSaidJustBeforeTheEndIsTaken) {
  add_player("p",
             "[ \"$1\" = play ] || exit 0\n"
             "head -c 120000 /dev/zero\n"
             "printf 'length 680\\n' >>/dev/fd/$VELL_INFO_FD");
  ASSERT_TRUE(load());
  out.write_delay_us = 2000;
  play(path("song.raw"));
  ASSERT_TRUE(wait_end());
  ip->stop();
  EXPECT_EQ(out.written_bytes(), std::string(120000, '\0'));
  EXPECT_EQ(infos(out), (std::vector<Info>{{-1, "song"}, {680, "song"}}));
}

// A player that closes the channel at once: its song plays as any other.
TEST_F(PlaybackTest, AChannelClosedEarlyChangesNothing) {
  setenv("RECORD_PLAY_BYTES", "300000", 1);
  setenv("RECORD_PLAY_DELAY_US", "1000", 1);
  setenv("RECORD_INFO_CLOSE", "1", 1);
  load_recording_player();
  play(path("song.raw"));
  ASSERT_TRUE(wait_end());
  ip->stop();
  EXPECT_EQ(out.written_bytes(), vtest::pattern(300000));
  EXPECT_EQ(infos(out), (std::vector<Info>{{-1, "song"}}));
  EXPECT_EQ(vtest::child_count(), 0);
}

// A player that says nothing and never stops: stop ends it in the usual
// bound although its channel never closes.
TEST_F(PlaybackTest, StopIsNotHeldByAnOpenChannel) {
  add_player("p",
             "[ \"$1\" = play ] || exit 0\n"
             "trap '' PIPE\nwhile :; do sleep 1; done");
  ASSERT_TRUE(load());
  play(path("song.raw"));
  std::this_thread::sleep_for(50ms);
  auto t0 = std::chrono::steady_clock::now();
  ip->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(vtest::child_count(), 0);
}

}  // namespace
