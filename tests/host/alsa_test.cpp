// vell-host's ALSA output through the real libasound, on devices of a
// private ALSA configuration: a file device over the null device, which
// takes the stream as fast as it comes and keeps it, and a private
// PulseAudio daemon's null sink, which plays in real time.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "host/outputs/alsa_output.h"
#include "tests/host/cli_runner.h"
#include "tests/host/sound_server.h"
#include "tests/support/fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The device's latency, as vell-host's manual states it, and the slack a
// loaded machine and the sound server's own scheduling add to any timing.
constexpr int latency_ms = vellcli::alsa_latency_us / 1000;
constexpr int slack_ms = 300;

class AlsaTest : public vtest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    // libasound reads this file instead of the system's configuration; the
    // PulseAudio client library gets a home of its own and never starts a
    // daemon by itself.
    vtest::write_file("asound.conf",
                      "pcm.capture {\n"
                      "  type file\n"
                      "  slave.pcm { type null }\n"
                      "  file \"" +
                          path("capture.raw") +
                          "\"\n"
                          "  format raw\n"
                          "}\n"
                          "pcm.server {\n"
                          "  type pulse\n"
                          "  server \"unix:" +
                          path("pulse.sock") +
                          "\"\n"
                          "}\n"
                          "pcm_type.vellstuck {\n"
                          "  lib \"" VELL_STUCK_PCM
                          "\"\n"
                          "}\n"
                          "pcm.stuck {\n"
                          "  type vellstuck\n"
                          "}\n"
                          "pcm.logged {\n"
                          "  type vellstuck\n"
                          "  log \"" +
                          path("pieces.log") +
                          "\"\n"
                          "}\n");
    vtest::write_file("client.conf", "autospawn = no\n");
    mkdir(path("home").c_str(), 0700);
    setenv("ALSA_CONFIG_PATH", path("asound.conf").c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", path("client.conf").c_str(), 1);
    saved_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", path("home").c_str(), 1);
    // Three seconds of a tone, FLAC, and what flac itself decodes from it.
    ASSERT_EQ(system("sox -D -V1 -n -r 44100 -c 2 -b 16 -e signed tone.wav "
                     "synth 3 sine 440 sine 660 gain -6 && "
                     "flac -s -f --no-padding -o tone.flac tone.wav && "
                     "flac -s -d -f --force-raw-format --endian=little "
                     "--sign=signed -o tone.raw tone.flac"),
              0);
    link_player("flac-player",
                std::string(VELL_SOURCE_DIR) + "/examples/players/flac-player");
  }
  void TearDown() override {
    if (ip) ip->stop();
    server_.stop();
    unsetenv("ALSA_CONFIG_PATH");
    unsetenv("PULSE_CLIENTCONFIG");
    setenv("HOME", saved_home_.c_str(), 1);
    PluginTest::TearDown();
  }
  void start_server() {
    std::string why;
    ASSERT_TRUE(server_.start(dir_, &why)) << why;
  }
  // Loads the plugin with the ALSA output on the server's device.
  void load_on_server(vellcli::AlsaPause pause = vellcli::AlsaPause::device) {
    start_server();
    ASSERT_TRUE(load(
        vellcli::install_output(vellcli::make_alsa_output("server", pause))));
  }
  void play(const std::string &file) {
    std::string p = path(file);
    ASSERT_EQ(ip->is_our_file(p.data()), 1);
    ip->play_file(p.data());
  }
  // Polls get_time until it reaches ms (or the end); the last answer.
  int wait_time(int ms, std::chrono::seconds timeout = 10s) {
    auto end = Clock::now() + timeout;
    int t;
    while ((t = ip->get_time()) >= 0 && t < ms && Clock::now() < end)
      std::this_thread::sleep_for(5ms);
    return t;
  }
  bool wait_end(std::chrono::seconds timeout = 20s) {
    return wait_time(1 << 30, timeout) == -1;
  }

  vtest::SoundServer server_;

 private:
  std::string saved_home_;
};

TEST_F(AlsaTest, FileDeviceHoldsTheDecodersOwnDecode) {
  auto r = vtest::run_cli(vtest::with_test_plugin(
      {"play", "--output", "alsa:capture", "tone.flac"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("done: tone, 3.00 s"), std::string::npos) << r.err;
  std::string want = vtest::read_file("tone.raw");
  std::string got = vtest::read_file("capture.raw");
  ASSERT_EQ(want.size(), 3u * 176400);
  // A device may pad the stream's end to a period; the stream itself must
  // be there whole and unchanged.
  ASSERT_GE(got.size(), want.size());
  EXPECT_LT(got.size() - want.size(), 176400u);
  EXPECT_TRUE(got.compare(0, want.size(), want) == 0)
      << "the capture differs from the decode";
}

// A device whose delay keeps a latency of its own once everything has
// played, as PipeWire's pulse server reports it: the song still ends, once
// it has played in real time, and no sooner.
TEST_F(AlsaTest, EndsOnADeviceWhoseDelayNeverEmpties) {
  ASSERT_TRUE(load(vellcli::install_output(
      vellcli::make_alsa_output("stuck", vellcli::AlsaPause::device))));
  auto t0 = Clock::now();
  play("tone.flac");
  EXPECT_TRUE(wait_end(20s)) << "at " << ip->get_time() << " ms";
  EXPECT_GE(seconds_since(t0), 3.0);
  ip->stop();
  // And through vell-host, song after song.
  auto r = vtest::run_cli(vtest::with_test_plugin(
      {"play", "--output", "alsa:stuck", "tone.flac", "tone.flac"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("done: tone, 3.00 s"), std::string::npos) << r.err;
}

// A sound server takes each write as a piece of its own, and one that gets
// the start of a stream in pieces of a few frames can skip some of it (an
// idle PulseAudio null sink lost up to a third of a second that way).  So
// the device is given a period at a time, or before it starts the room its
// buffer has left; only the song's end, once the host asks whether it still
// plays, may go in smaller pieces.  libasound itself splits a write where
// the device's ring wraps.
TEST_F(AlsaTest, GivesTheDeviceAPeriodAtATime) {
  auto r = vtest::run_cli(vtest::with_test_plugin(
      {"play", "--output", "alsa:logged", "tone.flac"}));
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream log(vtest::read_file("pieces.log"));
  std::string word;
  long period = 0, buffer = 0;
  ASSERT_TRUE(log >> word >> period >> word >> buffer) << "no prepare logged";
  ASSERT_GT(period, 0);
  ASSERT_GT(buffer, period);
  const long song = 3 * 44100;
  long given = 0, small = 0, pieces = 0;
  long size;
  std::string sizes;
  while (given < song - buffer && log >> size) {
    if (size < period) small++;
    pieces++;
    given += size;
    sizes += " " + std::to_string(size);
  }
  EXPECT_GE(given, song - buffer) << "the device got less than the song";
  // A busy machine may let the device run dry: it then starts again, on
  // what its buffer has left, once for each underrun told.
  long underruns = 0;
  size_t at = r.err.find(" underrun");
  if (at != std::string::npos)
    underruns = atol(r.err.c_str() + r.err.rfind(' ', at - 1) + 1);
  EXPECT_LE(small, given / buffer + 2 + underruns)
      << pieces << " pieces for a period of " << period << ":" << sizes;
}

struct BadDevice {
  const char *name;
  const char *output;
  int status;
  std::vector<std::string> messages;
};

void PrintTo(const BadDevice &c, std::ostream *os) { *os << c.name; }

class AlsaBadDevice : public AlsaTest,
                      public ::testing::WithParamInterface<BadDevice> {};

TEST_P(AlsaBadDevice, IsAFailedStartThatSaysWhy) {
  const BadDevice &c = GetParam();
  auto r = vtest::run_cli(
      vtest::with_test_plugin({"play", "--output", c.output, "tone.flac"}));
  EXPECT_EQ(r.status, c.status) << r.err;
  for (const std::string &m : c.messages)
    EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
  EXPECT_EQ(r.err.find("done:"), std::string::npos) << r.err;
  // libasound's own words end up in parentheses, without their newline.
  EXPECT_EQ(r.err.find("\n)"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlsaBadDevice,
    ::testing::Values(
        BadDevice{"unknown_name",
                  "alsa:no-such-pcm",
                  2,
                  {"tone.flac: playback failed to start: ALSA device "
                   "no-such-pcm can't be opened: No such file or directory"}},
        // A device whose server isn't there (none was started).
        BadDevice{"server_down",
                  "alsa:server",
                  2,
                  {"tone.flac: playback failed to start: ALSA device server "
                   "can't be opened: "}},
        BadDevice{"empty_name", "alsa:", 64, {"unknown output: alsa:"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A sound server starts a new stream when its sink is ready for it: a null
// sink that serves nobody else renders up to two seconds ahead, so the
// first sound may come that late.  From then on the stream plays in real
// time, and that is what is measured: from the first movement of get_time.
constexpr double server_start_bound_s = 2.5;

// Polls get_time until the stream flows (a tenth of a second has played:
// a server may report a first few milliseconds before it really starts);
// the moment it started, as the played time tells.
Clock::time_point wait_first_sound(InputPlugin *ip, Clock::time_point t0) {
  int t;
  while ((t = ip->get_time()) < 100 && t != -1 && seconds_since(t0) < 10)
    std::this_thread::sleep_for(2ms);
  return Clock::now() - std::chrono::milliseconds(std::max(t, 0));
}

// The tests' sound server runs on a shared machine without real-time
// priority, and now and then holds a stream back for a second or two; a
// plain blocking writer (aplay) meets the same.  A timing that such a stall
// spoils is taken again, three takes at most; what must hold whatever the
// server does (the time never goes back, never passes the song, stands
// still while paused, nothing is lost) is checked on every take.
constexpr int takes = 3;

// One take of tone.flac from play to its end; the pause, if any, comes
// once a second has played.  Whether the timing held, and how long it took
// from the first sound.
struct Take {
  double took = 0;
  bool in_step = true;  // the played time kept to the wall clock
  std::string log;
};

TEST_F(AlsaTest, PlaysInRealTimeAndReportsThePlayedTime) {
  load_on_server();
  bool held = false;
  std::string takes_log;
  for (int k = 0; k < takes && !held; k++) {
    ip->stop();
    Take take;
    auto t0 = Clock::now();
    play("tone.flac");
    auto started = wait_first_sound(ip, t0);
    EXPECT_LT(seconds_since(t0), server_start_bound_s);
    int last = 0;
    int t;
    while ((t = ip->get_time()) != -1) {
      ASSERT_GE(t, 0);
      double wall_ms = seconds_since(started) * 1000;
      // Never ahead of the wall clock; behind it by the device's latency
      // at most.
      if (t > wall_ms + slack_ms || t < wall_ms - latency_ms - slack_ms) {
        if (take.in_step)
          take.log += " out of step: " + std::to_string(t) + " ms at " +
                      std::to_string(static_cast<int>(wall_ms)) + " ms;";
        take.in_step = false;
      }
      EXPECT_GE(t, last) << "the played time went back";
      EXPECT_LE(t, 3000) << "played more than the song";
      last = t;
      ASSERT_LT(wall_ms, 20000);
      std::this_thread::sleep_for(20ms);
    }
    take.took = seconds_since(started);
    EXPECT_GE(last, 3000 - 100) << "the end of the song was lost";
    held = take.in_step && std::abs(take.took - 3.0) <= 0.3;
    takes_log += "take " + std::to_string(k + 1) + ": " +
                 std::to_string(take.took) + " s;" + take.log + "\n";
  }
  RecordProperty("takes", takes_log);
  EXPECT_TRUE(held) << "a 3 s song, in 3 s within 0.3 s and in step:\n"
                    << takes_log;
}

class AlsaPauseTest : public AlsaTest,
                      public ::testing::WithParamInterface<vellcli::AlsaPause> {
};

TEST_P(AlsaPauseTest, ASecondsPauseAddsASecond) {
  load_on_server(GetParam());
  bool held = false;
  std::string takes_log;
  for (int k = 0; k < takes && !held; k++) {
    ip->stop();
    auto t0 = Clock::now();
    play("tone.flac");
    auto started = wait_first_sound(ip, t0);
    ASSERT_GE(wait_time(1000), 1000);
    ip->pause(1);
    int at_pause = ip->get_time();
    std::this_thread::sleep_for(1s);
    int after = ip->get_time();
    ip->pause(0);
    // The device holds still while paused.
    EXPECT_LE(after - at_pause, 50) << "played on while paused";
    int last = 0, t;
    while ((t = ip->get_time()) != -1 && seconds_since(t0) < 20) {
      last = std::max(last, t);
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(t, -1);
    // Nothing that the device held at the pause is lost.
    EXPECT_GE(last, 3000 - 100) << "the end of the song was lost";
    double took = seconds_since(started);
    // The song plays its whole length and a second more.
    held = std::abs(took - 4.0) <= 0.3;
    takes_log +=
        "take " + std::to_string(k + 1) + ": " + std::to_string(took) + " s\n";
  }
  RecordProperty("takes", takes_log);
  EXPECT_TRUE(held) << "3 s and a 1 s pause, in 4 s within 0.3 s:\n"
                    << takes_log;
}

INSTANTIATE_TEST_SUITE_P(Ways, AlsaPauseTest,
                         ::testing::Values(vellcli::AlsaPause::device,
                                           vellcli::AlsaPause::requeue),
                         [](const auto &info) {
                           return info.param == vellcli::AlsaPause::device
                                      ? "device"
                                      : "requeue";
                         });

TEST_F(AlsaTest, StopDuringPlaybackReturnsWithinTheBound) {
  load_on_server();
  play("tone.flac");
  ASSERT_GE(wait_time(1000), 1000);
  auto t0 = Clock::now();
  ip->stop();
  double took = seconds_since(t0);
  RecordProperty("seconds", std::to_string(took));
  // The bound vell-host's manual states: what the device holds plays out,
  // half a second at most, and a second in all.
  EXPECT_LT(took, 1.0 + slack_ms / 1000.0);
  EXPECT_EQ(ip->get_time(), -1);
}

// A player slower than real time: the device runs dry, recovers, and the
// song plays on to its end; the count is told at the end of the song.
TEST_F(AlsaTest, UnderrunsAreCountedAndPlaybackGoesOn) {
  start_server();
  add_player(
      "slow",
      "case \"$1\" in\n"
      "isOurFile) case \"$2\" in *.slow) exit 0;; esac; exit 1;;\n"
      "play) for i in 1 2 3; do head -c 105840 /dev/zero; sleep 1; done;;\n"
      "esac\n");
  vtest::write_file("gaps.slow", "");
  auto r = vtest::run_cli(vtest::with_test_plugin(
      {"play", "--output", "alsa:server", "gaps.slow"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("done: gaps, 1.80 s"), std::string::npos) << r.err;
  // How soon a sound server tells the device it ran dry is its own
  // affair: each gap is one underrun at most.
  EXPECT_TRUE(r.err.find("gaps.slow: 1 underrun on ALSA device server") !=
                  std::string::npos ||
              r.err.find("gaps.slow: 2 underruns on ALSA device server") !=
                  std::string::npos)
      << r.err;
}

}  // namespace
