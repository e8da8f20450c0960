// The directory scan, in-process: what init() puts in the table.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "players/table.h"
#include "plugin/vell.h"
#include "tests/support/fixture.h"

namespace {

using ScanTest = vtest::PluginTest;

std::vector<std::string> programs() {
  std::vector<std::string> out;
  for (int i = 1; i < numPlayers; i++) out.push_back(players[i].program);
  return out;
}

std::vector<std::string> prefixed(const std::vector<std::string> &names) {
  std::vector<std::string> out;
  for (auto &n : names) out.push_back("players/" + n);
  return out;
}

TEST_F(ScanTest, EmptyDirectoryHoldsOnlyTheRefusalEntry) {
  init();
  EXPECT_EQ(numPlayers, 1);
  EXPECT_EQ(players[0].program, nullptr);
  EXPECT_EQ(players[0].exts.load(), nullptr);
  EXPECT_EQ(players[0].types.load(), nullptr);
}

TEST_F(ScanTest, MissingDirectoryHoldsOnlyTheRefusalEntry) {
  ASSERT_EQ(rmdir("players"), 0);
  init();
  EXPECT_EQ(numPlayers, 1);
}

// Only the file type decides: regular files, also hidden, non-executable
// ones and links to regular files, in the listing's order.
TEST_F(ScanTest, TakesRegularFilesInListingOrder) {
  add_player("one", "exit 1");
  add_player("two", "exit 1");
  add_player(".hidden~", "exit 1");
  add_player("plain", "exit 1", 0644);
  vtest::write_file("elsewhere", "#!/bin/sh\nexit 1\n", 0755);
  link_player("linked", path("elsewhere"));
  link_player("dangling", path("nowhere"));
  link_player("to-dir", path("players"));
  ASSERT_EQ(mkdir("players/subdir", 0755), 0);
  ASSERT_EQ(mkfifo("players/fifo", 0644), 0);

  init();
  std::vector<std::string> expected = prefixed(listing_order());
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(programs(), expected);
  EXPECT_EQ(numPlayers, 6);
}

TEST_F(ScanTest, IgnoresFilesBeyondTheTable) {
  for (int i = 0; i < 40; i++) add_player("p" + std::to_string(i), "exit 1");
  init();
  EXPECT_EQ(numPlayers, max_players);
  std::vector<std::string> order = prefixed(listing_order());
  order.resize(max_players - 1);
  EXPECT_EQ(programs(), order);
}

// "players/" is 8 bytes: a name of 247 bytes just fits the 255-byte path.
TEST_F(ScanTest, SkipsPathsThatDoNotFit) {
  std::string fits(247, 'f'), too_long(248, 'l');
  add_player(fits, "exit 1");
  add_player(too_long, "exit 1");
  init();
  EXPECT_EQ(programs(), std::vector<std::string>{"players/" + fits});
}

// A host thread that asks while init still scans (a playlist thread at
// start-up) must find every row it counts whole, its program set.
TEST_F(ScanTest, ARowIsCountedOnlyOnceWhole) {
  for (int i = 0; i < 31; i++) add_player("p" + std::to_string(i), "exit 1");
  numPlayers = 0;  // as loaded, should an earlier test have run init
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread asker([&] {
    while (!done) {
      int n = __atomic_load_n(&numPlayers, __ATOMIC_ACQUIRE);
      for (int i = 1; i < n; i++)
        if (!players[i].program) torn++;
    }
  });
  init();
  done = true;
  asker.join();
  EXPECT_EQ(numPlayers, 32);
  EXPECT_EQ(torn, 0);
}

}  // namespace
