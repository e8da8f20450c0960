// get_song_info before a song plays: the file's owner, as the caches know
// it, is asked for length and title when it said it can answer; whatever
// it does, the host's thread gets an answer within about a second.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <sstream>
#include <string>

#include "tests/support/fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A player that logs each call's command, claims *.snd and, in its claim,
// says `songinfo` unless told not to.  Its songInfo query does as the case
// says, or answers "Good" once good.answer exists.
std::string script(bool says_songinfo, const std::string &song_info) {
  std::string say =
      says_songinfo ? "echo songinfo >/dev/fd/$VELL_INFO_FD; " : "";
  return "echo \"$1\" >> calls.log\n"
         "case \"$1\" in\n"
         "isOurFile) " +
         say +
         "case \"$2\" in *.snd) exit 0;; esac; exit 1;;\n"
         "songInfo)\n"
         "  if [ -e good.answer ]; then\n"
         "    printf 'length 4000\\ntitle Good\\n' >/dev/fd/$VELL_INFO_FD\n"
         "    exit 0\n"
         "  fi\n  " +
         song_info +
         "\n  exit 0;;\n"
         "esac\n"
         "exit 1";
}

struct InfoCase {
  const char *name;
  bool says_songinfo;
  std::string song_info;  // what its songInfo query does
  std::string title;      // what get_song_info gives
  int length;
};

void PrintTo(const InfoCase &c, std::ostream *os) { *os << c.name; }

const std::string to_channel = " >/dev/fd/$VELL_INFO_FD";

const InfoCase info_cases[] = {
    {"LengthAndTags", true,
     "printf 'length 215000\\ntag artist A\\ntag title T\\n'" + to_channel,
     "A - T", 215000},
    {"LengthAndTitleLine", true,
     "printf 'seekable\\nlength 5\\ntitle Told\\nstart 3\\n'" + to_channel,
     "Told", 5},
    {"Latin1Title", true, "printf 'title Caf\\351\\n'" + to_channel,
     "Caf\xc3\xa9", -1},
    {"SaysNothing", true, "true", "song", -1},
    {"FailsButSpoke", true, "printf 'length 7\\n'" + to_channel + "; exit 3",
     "song", 7},
    // A player of the contract as it was is never asked.
    {"NeverSaidSongInfo", false, "printf 'title Asked\\n'" + to_channel, "song",
     -1},
    // Bounded: each of these is killed with its group, and what it said
    // counts for nothing.
    {"Hangs", true,
     "printf 'length 9\\n'" + to_channel +
         "; echo $$ > hung.pid; exec sleep 30",
     "song", -1},
    {"LeavesAChildHoldingTheChannel", true,
     "printf 'length 9\\n'" + to_channel + "; sleep 30 & echo $! > hung.pid",
     "song", -1},
    {"Floods", true, "yes 'length 9'" + to_channel, "song", -1},
};

class SongInfoQuery : public vtest::PluginTest,
                      public ::testing::WithParamInterface<InfoCase> {
 protected:
  std::string info(const std::string &file, int *length,
                   Clock::duration *took = nullptr) {
    std::string p = file;
    char *title = nullptr;
    *length = 0;
    auto t0 = Clock::now();
    ip->get_song_info(p.data(), &title, length);
    if (took) *took = Clock::now() - t0;
    std::string s = title ? title : "(none)";
    free(title);
    return s;
  }
  int count(const std::string &command) {
    std::istringstream in(vtest::read_file("calls.log"));
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l == command;
    return n;
  }
};

TEST_P(SongInfoQuery, AnswerOrFallBack) {
  const InfoCase &c = GetParam();
  add_player("p", script(c.says_songinfo, c.song_info));
  ASSERT_TRUE(load());
  std::string song = path("song.snd");
  vtest::write_file(song, "x");
  ASSERT_EQ(ip->is_our_file(song.data()), 1);

  int length;
  Clock::duration took;
  EXPECT_EQ(info(song, &length, &took), c.title);
  EXPECT_EQ(length, c.length);
  EXPECT_EQ(count("songInfo"), c.says_songinfo ? 1 : 0);
  // About a second at most, whatever the player does; generous for a busy
  // machine under a sanitizer.
  EXPECT_LT(took, 5s);
  // What it left is gone with its group.
  if (vtest::exists("hung.pid")) {
    pid_t left = std::stoi(vtest::read_file("hung.pid"));
    EXPECT_TRUE(vtest::gone_within(left));
    kill(left, SIGKILL);
  }
  EXPECT_EQ(vtest::child_count(), 0);

  // Nothing wrong was remembered: the next query is asked and counts, and
  // the claim stands without another query.
  vtest::write_file("good.answer", "");
  EXPECT_EQ(info(song, &length), c.says_songinfo ? "Good" : "song");
  EXPECT_EQ(length, c.says_songinfo ? 4000 : -1);
  EXPECT_EQ(ip->is_our_file(song.data()), 1);
  EXPECT_EQ(count("isOurFile"), 1);
}

INSTANTIATE_TEST_SUITE_P(Players, SongInfoQuery,
                         ::testing::ValuesIn(info_cases),
                         [](const auto &info) { return info.param.name; });

// Only the caches speak for get_song_info: where they name no owner (not
// asked yet, refused, or known by the file's type alone) it runs no claim,
// no probe and no songInfo query.
TEST_F(SongInfoQuery, OnlyWhereTheCachesNameTheOwner) {
  add_player("p", script(true, "printf 'title Asked\\n'" + to_channel));
  fake_file_tool(0);
  ASSERT_TRUE(load());
  std::string fresh = path("fresh.snd");
  vtest::write_file(fresh, "audio/x\n");
  int length;
  EXPECT_EQ(info(fresh, &length), "fresh");
  EXPECT_EQ(length, -1);
  EXPECT_FALSE(vtest::exists("calls.log"));
  EXPECT_TRUE(file_tool_calls().empty());

  // Refused by its extension.
  std::string refused = path("notes.txt");
  vtest::write_file(refused, "text/plain\n");
  ASSERT_EQ(ip->is_our_file(refused.data()), 0);
  int queries = count("isOurFile");
  size_t probes = file_tool_calls().size();
  EXPECT_EQ(info(refused, &length), "notes");
  EXPECT_EQ(count("isOurFile"), queries);
  EXPECT_EQ(count("songInfo"), 0);
  EXPECT_EQ(file_tool_calls().size(), probes);

  // Claimed, but known by its type only: a file without an extension.
  std::string typed = path("noext");
  vtest::write_file(typed, "audio/x\n");
  ASSERT_EQ(ip->is_our_file(fresh.data()), 1);
  ASSERT_EQ(ip->is_our_file(typed.data()), 1);
  queries = count("isOurFile");
  probes = file_tool_calls().size();
  EXPECT_EQ(info(typed, &length), "noext");
  EXPECT_EQ(count("isOurFile"), queries);
  EXPECT_EQ(count("songInfo"), 0);
  EXPECT_EQ(file_tool_calls().size(), probes);

  // Known by its extension: asked.
  EXPECT_EQ(info(fresh, &length), "Asked");
  EXPECT_EQ(count("songInfo"), 1);
}

}  // namespace
