// The host calls in from several threads at once: its main thread plays,
// polls the time and stops, its control thread and its playlist thread ask
// about files and titles meanwhile.  Every answer must be the one a single
// thread gets, every answer must be remembered, and a cached answer must
// never wait for another thread's questions to the players.
#include <stdlib.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "tests/hardening/hardening.h"

namespace {

using namespace vhard;

// Two players that log each claim query and claim what names them; in the
// play launch they write a short stream.  The fake `file` tool makes a
// file's first line its type key.
class HostThreads : public vtest::PluginTest {
 protected:
  void SetUp() override {
    vtest::PluginTest::SetUp();
    for (const char *name : {"pa", "pb"})
      add_player(name,
                 player_script("echo \"$(basename \"$0\") $2\" >> queries.log\n"
                               "grep -q -e \"claim:$(basename \"$0\")\" \"$2\"",
                               "head -c 20000 /dev/zero"));
    auto order = listing_order();
    first = order[0];
    second = order[1];
  }

  std::string file(const std::string &name, const std::string &key,
                   const std::string &claim) {
    vtest::write_file(path(name), key + "\nclaim:" + claim + "\n");
    return path(name);
  }
  std::multiset<std::string> queries() {
    std::multiset<std::string> out;
    std::istringstream in(vtest::read_file("queries.log"));
    for (std::string l; std::getline(in, l);) out.insert(l);
    return out;
  }

  std::string first, second;
};

TEST_F(HostThreads, PlaylistAndControlThreadsBesidePlayback) {
  fake_file_tool(0);
  ASSERT_TRUE(load());
  // The songs' extension is known before the threads start.
  std::string song = file("song.snd", "audio/snd", first);
  ASSERT_EQ(ip->is_our_file(song.data()), 1);

  // New extensions and new type keys, owned by either player or refused.
  struct Entry {
    std::string path;
    std::string title;
    int owned;
  };
  std::vector<Entry> entries;
  std::multiset<std::string> expected = queries();
  for (int i = 0; i < 36; i++) {
    std::string name = "t" + std::to_string(i);
    std::string owner = i % 3 == 0 ? first : i % 3 == 1 ? second : "nobody";
    std::string p = file(name + ".e" + std::to_string(i),
                         "type/k" + std::to_string(i), owner);
    entries.push_back({p, name, i % 3 != 2});
    expected.insert(first + " " + p);
    if (owner != first) expected.insert(second + " " + p);
  }

  std::atomic<size_t> added{0};
  std::atomic<bool> done{false};
  std::vector<int> control_answers, playlist_answers;
  std::vector<std::string> titles;

  // The control thread: each new file is asked about twice as it is added.
  std::thread control([&] {
    for (size_t i = 0; i < entries.size(); i++) {
      std::string p = entries[i].path;
      control_answers.push_back(ip->is_our_file(p.data()));
      control_answers.push_back(ip->is_our_file(p.data()));
      ip->get_time();
      added = i + 1;
    }
  });
  // The playlist thread: fills in every entry's title once it is added.
  std::thread playlist([&] {
    for (size_t i = 0; i < entries.size(); i++) {
      while (added <= i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::string p = entries[i].path;
      playlist_answers.push_back(ip->is_our_file(p.data()));
      char *title = nullptr;
      int length = 0;
      ip->get_song_info(p.data(), &title, &length);
      titles.push_back(title ? title : "(none)");
      free(title);
    }
    done = true;
  });
  // The main thread plays, polls the time every 10 ms and stops, again and
  // again while the others work.
  int songs = 0;
  while (!done || songs < 3) {
    ip->play_file(song.data());
    for (int polls = 0; polls < 20 && ip->get_time() != -1; polls++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ip->stop();
    songs++;
  }
  control.join();
  playlist.join();
  EXPECT_EQ(ip->get_time(), -1);

  for (size_t i = 0; i < entries.size(); i++) {
    SCOPED_TRACE(entries[i].path);
    EXPECT_EQ(control_answers[2 * i], entries[i].owned);
    EXPECT_EQ(control_answers[2 * i + 1], entries[i].owned);
    EXPECT_EQ(playlist_answers[i], entries[i].owned);
    EXPECT_EQ(titles[i], entries[i].title);
  }
  // Each file was asked of the players once: every answer was remembered,
  // the refusals too, and the songs never needed a query.
  EXPECT_EQ(queries(), expected);
  EXPECT_EQ(vtest::child_count(), 0);
}

// Probes that start while the MIME test runs wait for it and use its
// result; the test runs once.
TEST_F(HostThreads, MimeTestRunsOnceForProbesThatStartTogether) {
  fake_file_tool(0);
  // The fake tool takes its time over the MIME test.
  std::string tool = vtest::read_file("bin/file");
  tool.insert(tool.find('\n') + 1,
              "[ \"$1\" = -i ] && [ \"$2\" = /dev/zero ] && sleep 0.3\n");
  vtest::write_file("bin/file", tool, 0755);
  ASSERT_TRUE(load());
  std::vector<std::string> files;
  for (int i = 0; i < 4; i++)
    files.push_back(file("m" + std::to_string(i) + ".x" + std::to_string(i),
                         "type/m" + std::to_string(i), first));
  std::vector<std::thread> threads;
  std::atomic<int> claimed{0};
  for (auto &f : files)
    threads.emplace_back(
        [&, p = f]() mutable { claimed += ip->is_our_file(p.data()); });
  for (auto &t : threads) t.join();
  EXPECT_EQ(claimed, 4);
  auto calls = file_tool_calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], "-i /dev/zero");
  std::multiset<std::string> probes(calls.begin() + 1, calls.end());
  std::multiset<std::string> expected;
  for (auto &f : files) expected.insert("-biL " + f);
  EXPECT_EQ(probes, expected);
}

// A cached answer, and the play of a file whose extension is known, don't
// wait for another thread's claim query.
TEST_F(HostThreads, CachedAnswersDontWaitForAnotherThreadsQueries) {
  add_player("slow",
             player_script("grep -q slowly \"$2\" || exit 1\n"
                           "touch slow.asked\n"
                           "for i in $(seq 200); do\n"
                           "  [ -e slow.release ] && break; sleep 0.05\n"
                           "done\n"
                           "exit 1",
                           "head -c 20000 /dev/zero"));
  fake_file_tool(0);
  ASSERT_TRUE(load());
  std::string song = file("song.snd", "audio/snd", first);
  std::string fresh = file("fresh.new", "audio/new", "slowly");
  ASSERT_EQ(ip->is_our_file(song.data()), 1);

  std::atomic<bool> asked{false};
  std::thread other([&] {
    std::string p = fresh;
    ip->is_our_file(p.data());
    asked = true;
  });
  ASSERT_TRUE(vtest::wait_for_file("slow.asked"));
  bool pending_after_lookup, pending_after_play;
  bounded("cached lookup", [&] { ip->is_our_file(song.data()); });
  pending_after_lookup = !asked;
  bounded("play_file", [&] { ip->play_file(song.data()); });
  pending_after_play = !asked;
  vtest::write_file("slow.release", "");
  other.join();
  ip->stop();
  EXPECT_TRUE(pending_after_lookup);
  EXPECT_TRUE(pending_after_play);
  EXPECT_EQ(ip->get_time(), -1);
}

// get_song_info on the playlist thread while its player takes its time
// holds none of the host's other threads: the main thread plays and stops,
// the control thread gets the time and another entry's title meanwhile.
TEST_F(HostThreads, SongInfoHoldsNoOtherThread) {
  // Its songInfo query of a .slow file hangs; of a .fast one it answers.
  add_player("slowinfo",
             "if [ \"$1\" = songInfo ]; then\n"
             "  case \"$2\" in *.slow) touch slow.asked; exec sleep 30;; esac\n"
             "  echo 'title Fast' >/dev/fd/$VELL_INFO_FD; exit 0\n"
             "fi\n" +
                 player_script("echo songinfo >/dev/fd/$VELL_INFO_FD\n"
                               "case \"$2\" in *.slow|*.fast) exit 0;; esac\n"
                               "exit 1",
                               "head -c 20000 /dev/zero"));
  fake_file_tool(0);
  ASSERT_TRUE(load());
  std::string slow = file("a.slow", "audio/slow", "x");
  std::string fast = file("b.fast", "audio/fast", "x");
  std::string song = file("song.snd", "audio/snd", first);
  for (std::string *p : {&slow, &fast, &song})
    ASSERT_EQ(ip->is_our_file(p->data()), 1);

  std::atomic<bool> answered{false};
  std::string slow_title;
  std::thread playlist([&] {
    std::string p = slow;
    char *title = nullptr;
    int length = 0;
    ip->get_song_info(p.data(), &title, &length);
    slow_title = title ? title : "(none)";
    free(title);
    answered = true;
  });
  if (!vtest::wait_for_file("slow.asked")) {
    playlist.join();
    FAIL() << "the slow entry's player was never asked";
  }
  std::string fast_title;
  bounded("the control thread", [&] {
    ip->get_time();
    char *title = nullptr;
    int length = 0;
    ip->get_song_info(fast.data(), &title, &length);
    fast_title = title ? title : "(none)";
    free(title);
  });
  bool pending_after_control = !answered;
  bounded("play_file", [&] { ip->play_file(song.data()); });
  bounded("get_time", [&] { ip->get_time(); });
  bounded("stop", [&] { ip->stop(); });
  bool pending_after_stop = !answered;
  playlist.join();
  EXPECT_EQ(fast_title, "Fast");
  EXPECT_TRUE(pending_after_control);
  EXPECT_TRUE(pending_after_stop);
  EXPECT_EQ(slow_title, "a");  // killed at its bound: the file's name
  EXPECT_EQ(vtest::child_count(), 0);
}

}  // namespace

namespace {

// The snapshots every resource check starts from: taken right after a
// thread was joined (as PluginTest::SetUp joins its warm-up thread), they
// hold what the process holds once that thread is gone, every time.
TEST(ResourceSnapshot, SettledRightAfterAJoin) {
  const int before = vtest::thread_count();
  int unsettled = 0;
  for (int i = 0; i < 500; i++) {
    std::thread([] {}).join();
    if (vtest::thread_count() != before) unsettled++;
  }
  EXPECT_EQ(unsettled, 0) << "of 500 snapshots";
}

}  // namespace
