// The output's pace, on a clock the test moves by hand.
#include "host/outputs/output_clock.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using vellcli::OutputClock;

constexpr int rate = 176400;  // bytes a second, 44,100 Hz stereo 16-bit
constexpr int full = 2048;    // the plugin's block

class OutputClockTest : public ::testing::Test {
 protected:
  OutputClock make(bool realtime) {
    return OutputClock(realtime, [this] { return now; });
  }
  std::chrono::nanoseconds now{1s};
};

TEST_F(OutputClockTest, AsFastAsItComes) {
  OutputClock c = make(false);
  c.open(rate);
  for (int i = 0; i < 100; i++) c.wrote(full);
  EXPECT_GE(c.free_bytes(), 1 << 20);
  EXPECT_EQ(c.written_bytes(), 100L * full);
  EXPECT_EQ(c.output_ms(), 100 * full * 1000 / rate);
  EXPECT_EQ(c.output_ms(), c.written_ms());
}

TEST_F(OutputClockTest, RealtimeDrainsAtTheByteRate) {
  OutputClock c = make(true);
  c.open(rate);
  while (c.free_bytes() >= full) c.wrote(full);
  EXPECT_EQ(c.free_bytes(), OutputClock::buffer_bytes - 32 * full);
  EXPECT_EQ(c.output_ms(), 0);
  now += 100ms;
  EXPECT_EQ(c.output_ms(), 100);
  EXPECT_EQ(c.free_bytes(), rate / 10);
  // Many small steps add up to the same as one big one.
  for (int i = 0; i < 1000; i++) now += 100us;
  EXPECT_EQ(c.output_ms(), 200);
  c.wrote(100);
  EXPECT_TRUE(c.playing());
  now += 1s;
  EXPECT_FALSE(c.playing());
  EXPECT_EQ(c.written_ms(), c.output_ms());
}

TEST_F(OutputClockTest, PauseStopsTheDrain) {
  OutputClock c = make(true);
  c.open(rate);
  c.wrote(full);
  c.wrote(full);
  now += 5ms;
  int before = c.output_ms();
  c.pause(true);
  now += 10s;
  EXPECT_EQ(c.output_ms(), before);
  EXPECT_EQ(c.free_bytes(),
            OutputClock::buffer_bytes - 2 * full + rate * 5 / 1000);
  c.pause(false);
  now += 5ms;
  EXPECT_EQ(c.output_ms(), before + 5);
}

// Time spent with nothing to play is not credit for the next bytes.
TEST_F(OutputClockTest, UnderrunKeepsNoCredit) {
  OutputClock c = make(true);
  c.open(rate);
  c.wrote(full);
  now += 1s;  // played out long ago
  EXPECT_EQ(c.output_ms(), full * 1000 / rate);
  c.wrote(full);
  EXPECT_EQ(c.free_bytes(), OutputClock::buffer_bytes - full);
  now += 1s;
  EXPECT_EQ(c.output_ms(), 2 * full * 1000 / rate);
}

}  // namespace
