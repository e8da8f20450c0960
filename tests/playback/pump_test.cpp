// The pump: blocks to the visualisation and the output, position and end.
#include <stdlib.h>
#include <sys/stat.h>

#include "tests/playback/playback_fixture.h"

namespace {

using namespace std::chrono_literals;
using vtest::PlaybackTest;

// Plays songs through the loaded plugin and checks what the recording output was told, and what
// get_time() reports at each stage. The environment tells the recording player how much to write
// and how, so it is set before play. Most tests then wait for the end and compare the recorded
// calls and bytes with the player's known pattern. The rest cover pause, seek, an output that
// fails to open, and files that no player claims or can play.
struct StreamCase {
  const char *name;
  long bytes;
  long piece;
  long delay_us;
  std::vector<long> lengths;  // the blocks, each to the visualisation first
};

class StreamTest : public PlaybackTest,
                   public ::testing::WithParamInterface<StreamCase> {};

// Both the pairing and the order are checked: each block must go to the visualisation just before
// the same length goes to the output.
TEST_P(StreamTest, BlocksReachVisualisationThenOutput) {
  const StreamCase &c = GetParam();
  setenv("RECORD_PLAY_BYTES", std::to_string(c.bytes).c_str(), 1);
  setenv("RECORD_PLAY_PIECE", std::to_string(c.piece).c_str(), 1);
  setenv("RECORD_PLAY_DELAY_US", std::to_string(c.delay_us).c_str(), 1);
  load_recording_player();
  play(path("song.raw"));
  ASSERT_TRUE(wait_end());

  std::vector<std::pair<std::string, long>> expected;
  for (long n : c.lengths) {
    expected.emplace_back("add_vis_pcm", n);
    expected.emplace_back("write_audio", n);
  }
  EXPECT_EQ(blocks(), expected);
  EXPECT_EQ(out.written_bytes(), vtest::pattern(c.bytes));
  // The visualisation saw the same bytes, with the written time so far.
  std::string vis;
  // The expected time comes from the bytes before this block, at 44100 * 2 * 2 = 176400 bytes a
  // second, rounded down: the second block, after 2048 bytes, is stamped 11 ms, the third 23 ms.
  long before = 0;
  for (auto &call : out.calls_named("add_vis_pcm")) {
    vis += call.bytes;
    EXPECT_EQ(call.args[0], before * 1000 / 176400);
    EXPECT_EQ(call.args[1], FMT_S16_LE);
    EXPECT_EQ(call.args[2], 2);
    before += call.args[3];
  }
  EXPECT_EQ(vis, vtest::pattern(c.bytes));
}

// Blocks hold 2048 bytes and a shorter one ends the song. So 3072 bytes give 2048 and 1024, but
// 4096 divide evenly and need an empty block after the two full ones. Pieces of 100 bytes still
// come out as full blocks, so the pump gathers them first.
INSTANTIATE_TEST_SUITE_P(
    Streams, StreamTest,
    ::testing::Values(
        StreamCase{"block_and_a_half", 3072, 4096, 0, {2048, 1024}},
        StreamCase{"exact_multiple", 4096, 4096, 0, {2048, 2048, 0}},
        StreamCase{"nothing", 0, 4096, 0, {0}},
        StreamCase{"small_pieces", 5000, 100, 500, {2048, 2048, 904}},
        StreamCase{"large", 1 << 20, 4096, 0,
                   [] {
                     std::vector<long> v(512, 2048);
                     v.push_back(0);
                     return v;
                   }()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlaybackTest, OpensOutputAndAnnouncesTheSong) {
  load_recording_player();
  play(path("Song.Name.raw"));
  ASSERT_TRUE(wait_end());
  auto calls = out.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "open_audio");
  EXPECT_EQ(calls[0].args, (std::vector<long>{FMT_S16_LE, 44100, 2}));
  EXPECT_EQ(calls[1].name, "set_info");
  // Only the last extension is cut from the name, and the inner dot stays.
  EXPECT_EQ(calls[1].text, "Song.Name");
  EXPECT_EQ(calls[1].args, (std::vector<long>{-1, 333000, 44100, 2}));
}

TEST_F(PlaybackTest, TimeInEveryState) {
  setenv("RECORD_PLAY_BYTES", "4096", 1);
  load_recording_player();
  EXPECT_EQ(ip->get_time(), -1);  // idle
  // Without room the song can't finish, so the next get_time() surely finds it streaming.
  out.free_bytes = 0;             // the pump waits for room
  out.output_ms = 1234;
  out.playing = 1;
  play(path("song.raw"));
  EXPECT_EQ(ip->get_time(), 1234);  // streaming
  out.free_bytes = 1 << 20;
  ASSERT_TRUE(out.wait_until(
      [](auto &calls) {
        int writes = 0;
        for (auto &c : calls) writes += c.name == "write_audio";
        // 4096 bytes make three writes, 2048, 2048 and the empty one, so the third is the last.
        return writes == 3;
      },
      10s));
  // Lets the pump finish after its last write, so that the time now depends on the output's
  // playing flag alone.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ip->get_time(), 1234);  // ended, but the output still plays
  out.playing = 0;
  EXPECT_EQ(ip->get_time(), -1);
  ip->stop();
  EXPECT_EQ(ip->get_time(), -1);
}

TEST_F(PlaybackTest, PauseGoesStraightToTheOutput) {
  setenv("RECORD_PLAY_BYTES", "4096", 1);
  load_recording_player();
  play(path("song.raw"));
  ip->pause(1);
  ip->pause(0);
  ASSERT_TRUE(wait_end());
  auto pauses = out.calls_named("pause");
  ASSERT_EQ(pauses.size(), 2u);
  EXPECT_EQ(pauses[0].args, std::vector<long>{1});
  EXPECT_EQ(pauses[1].args, std::vector<long>{0});
}

// The whole pattern arriving once, in order, shows that the seek neither skipped nor restarted
// anything.
TEST_F(PlaybackTest, SeekIsIgnored) {
  setenv("RECORD_PLAY_BYTES", "3072", 1);
  load_recording_player();
  play(path("song.raw"));
  ip->seek(100000);
  ASSERT_TRUE(wait_end());
  EXPECT_EQ(out.written_bytes(), vtest::pattern(3072));
}

// No player runs; the error holds until the next play, and stop has
// nothing to do.
TEST_F(PlaybackTest, OutputThatCannotOpen) {
  setenv("RECORD_PLAY_BYTES", "3072", 1);
  load_recording_player();
  out.open_result = 0;
  play(path("song.raw"));
  EXPECT_EQ(ip->get_time(), -2);
  // Gives a wrongly started player time to leave its play.argv behind.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(vtest::exists("play.argv"));
  ip->stop();
  EXPECT_EQ(ip->get_time(), -2);
  // An output that never opened must not be closed.
  EXPECT_TRUE(out.calls_named("close_audio").empty());

  out.open_result = 1;
  play(path("song.raw"));
  // The song may be running or already over here, so only the error value is ruled out.
  EXPECT_NE(ip->get_time(), -2);
  ASSERT_TRUE(wait_end());
}

// A refused file gives -1, the idle value, not the -2 of a failed output, and the output isn't
// even opened.
TEST_F(PlaybackTest, UnclaimedFileIsNotAnError) {
  add_player("refuser", "exit 1");
  ASSERT_TRUE(load());
  play(path("song.raw"));
  EXPECT_EQ(ip->get_time(), -1);
  EXPECT_TRUE(out.calls().empty());
}

// A program that can't be executed any more plays an empty song.
TEST_F(PlaybackTest, PlayerThatLostItsExecuteBit) {
  add_player("p", "exit 0");
  ASSERT_TRUE(load());
  std::string song = path("song.ogg");
  // The claim has to succeed while the script can still run; the mode changes only afterwards.
  ASSERT_EQ(ip->is_our_file(song.data()), 1);
  ASSERT_EQ(chmod("players/p", 0644), 0);
  play(song);
  EXPECT_NE(ip->get_time(), -2);
  ASSERT_TRUE(wait_end());
  // The same single empty block as a player that writes nothing.
  EXPECT_EQ(blocks(), (std::vector<std::pair<std::string, long>>{
                          {"add_vis_pcm", 0}, {"write_audio", 0}}));
}

}  // namespace
