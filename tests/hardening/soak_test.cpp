// A long run: many songs started and stopped at random points, as a host
// that runs for weeks does.  Whatever a cycle takes (descriptors, threads,
// children, memory) it must give back.
#include <stdlib.h>

#include <iostream>
#include <random>
#include <thread>

#include "tests/hardening/hardening.h"

#ifndef VELL_SOAK_CYCLES
#define VELL_SOAK_CYCLES 1000
#endif

#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer holds freed memory back from reuse (256 MiB of it by
// default) to catch late uses: growth of its own that would hide ours.
extern "C" const char *__asan_default_options() {
  return "quarantine_size_mb=4";
}
#endif

namespace {

using namespace vhard;

constexpr int cycles = VELL_SOAK_CYCLES;
// Longer than the pipe holds, so that the player is still writing when a
// stop comes mid-stream; not a multiple of the block size, so the last
// block is short.
constexpr long stream_bytes = 200000;
// Allocations that the first cycles make once (thread stacks, the
// allocator's arenas, the caches) are not a leak.
constexpr int warm_up_cycles = 100;
constexpr long rss_margin_kib = 8 * 1024;

enum StopPoint {
  before_first_block,  // right after play_file
  mid_stream,          // after some blocks reached the output
  output_full,         // while the pump waits for room
  while_draining,      // the stream has ended, the output still plays
  after_the_end,       // get_time has reported the end
  stop_points
};

class Soak : public vtest::PluginTest {
 protected:
  unsigned seed() const {
    const char *s = getenv("VELL_SOAK_SEED");
    return s ? static_cast<unsigned>(strtoul(s, nullptr, 0))
             : std::random_device{}();
  }

  void cycle(StopPoint at, std::mt19937 &rng) {
    out.reset();
    if (at == output_full) out.free_bytes = 0;
    if (at == while_draining) out.playing = 1;
    bounded("play_file", [&] { ip->play_file(song.data()); });
    switch (at) {
      case before_first_block:
        break;
      case mid_stream: {
        int blocks = 1 + static_cast<int>(rng() % 40);
        ASSERT_TRUE(out.wait_until(
            [&](const auto &calls) {
              int n = 0;
              for (auto &c : calls) n += c.name == "write_audio";
              return n >= blocks;
            },
            20s));
        break;
      }
      case output_full:
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
        break;
      case while_draining:
        ASSERT_TRUE(out.wait_until(
            [&](const auto &calls) {
              long n = 0;
              for (auto &c : calls)
                if (c.name == "write_audio") n += c.args[0];
              return n == stream_bytes;
            },
            20s));
        EXPECT_GE(bounded_value("get_time", [&] { return ip->get_time(); }), 0);
        break;
      case after_the_end:
        ASSERT_TRUE(wait_for_end(ip));
        break;
      case stop_points:
        break;
    }
    bounded("stop", [&] { ip->stop(); });
  }

  std::string song = path("song.hst");
};

TEST_F(Soak, ThousandSongsGiveEverythingBack) {
  add_player("player",
             "case \"$1\" in\n"
             "isOurFile) exit 0 ;;\n"
             "play) exec head -c " +
                 std::to_string(stream_bytes) +
                 " /dev/zero ;;\n"
                 "esac");
  ASSERT_TRUE(load());
  vtest::write_file(song, "text\n");
  ASSERT_EQ(ip->is_our_file(song.data()), 1);

  unsigned s = seed();
  std::cout << "soak: " << cycles << " cycles, seed " << s
            << " (VELL_SOAK_SEED repeats it)\n";
  RecordProperty("seed", std::to_string(s));
  std::mt19937 rng(s);

  const Resources before = resources();
  long rss_before = 0;
  int counts[stop_points] = {};
  for (int i = 0; i < cycles; i++) {
    if (i == warm_up_cycles) rss_before = resident_kib();
    auto at = static_cast<StopPoint>(rng() % stop_points);
    counts[at]++;
    cycle(at, rng);
    if (HasFailure()) {
      ADD_FAILURE() << "cycle " << i << ", stop point " << at;
      return;
    }
  }
  if (rss_before == 0) rss_before = resident_kib();

  Resources after = wait_for_resources(before);
  EXPECT_EQ(after, before) << describe(before) << " / " << describe(after);
  long rss_after = resident_kib();
  EXPECT_LT(rss_after - rss_before, rss_margin_kib)
      << "resident memory grew from " << rss_before << " KiB to " << rss_after
      << " KiB";
  std::cout << "soak: stop points";
  for (int n : counts) std::cout << " " << n;
  std::cout << "; VmRSS " << rss_before << " -> " << rss_after << " KiB\n";
}

}  // namespace
