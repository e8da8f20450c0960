// How a song's title is made from what its player said: through the host's
// title functions where it has them, else from the player's own words,
// always as text a playlist can show.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "playback/info_channel.h"
#include "plugin/vell.h"
#include "tests/support/fixture.h"

namespace {

// A stand-in for the host's title functions: records what it was given and
// builds "performer|track name|...", or nothing when told so.
struct StandIn {
  static inline TitleInput seen;
  static inline std::string format_seen, performer, track, album, genre,
      comment, file_name, file_ext, file_path;
  static inline const char *answer;  // nullptr: build from the fields
  static inline int built, freed;

  static std::string str(const char *s) { return s ? s : "(null)"; }
  static char *format() { return const_cast<char *>("%p - %t"); }
  static char *titlestring(char *fmt, TitleInput *in) {
    seen = *in;
    format_seen = fmt;
    performer = str(in->performer);
    track = str(in->track_name);
    album = str(in->album_name);
    genre = str(in->genre);
    comment = str(in->comment);
    file_name = str(in->file_name);
    file_ext = str(in->file_ext);
    file_path = str(in->file_path);
    built++;
    if (answer) return answer[0] ? strdup(answer) : nullptr;
    return strdup((performer + "|" + track).c_str());
  }
  static void release(void *p) {
    freed++;
    free(p);
  }
  static HostTitleFunctions host() {
    built = freed = 0;
    HostTitleFunctions f;
    f.titlestring = titlestring;
    f.gentitle_format = format;
    f.free = release;
    return f;
  }
};

std::string made(const std::string &said, const HostTitleFunctions &host,
                 const char *path = "/music/dir/song.flac") {
  InfoChannel info;
  info.feed(said.data(), said.size());
  char *t = song_title(path, info, host);
  std::string s = t ? t : "(none)";
  free(t);
  return s;
}

struct TitleCase {
  const char *name;
  std::string said;
  const char *host_answer;  // what the host's function gives; "": nothing
  std::string with_host;    // the title where the host has its functions
  std::string without;      // and where it hasn't
};

void PrintTo(const TitleCase &c, std::ostream *os) { *os << c.name; }

const TitleCase title_cases[] = {
    {"TagsInTheUsersFormat", "tag artist A\ntag title T\ntitle A - T\n",
     nullptr, "A|T", "A - T"},
    {"TagsWithoutATitleLine", "tag artist A\ntag title T\n", nullptr, "A|T",
     "A - T"},
    {"OnlyATitleField", "tag title T\n", nullptr, "(null)|T", "T"},
    {"OnlyAnArtistField", "tag artist A\n", nullptr, "A|(null)", "song"},
    {"TitleLineOnly", "title Told\n", nullptr, "Told", "Told"},
    {"NothingSaid", "length 5\n", nullptr, "song", "song"},
    {"HostBuildsNothing", "tag artist A\ntag title T\ntitle Told\n", "", "Told",
     "Told"},
    {"Latin1Tags", "tag artist Zo\xeb\ntag title Caf\xe9 No\xebl\n", nullptr,
     "Zo\xc3\xab|Caf\xc3\xa9 No\xc3\xabl",
     "Zo\xc3\xab - Caf\xc3\xa9 No\xc3\xabl"},
    {"Latin1TitleLine", "title Zo\xeb - Caf\xe9\n", nullptr,
     "Zo\xc3\xab - Caf\xc3\xa9", "Zo\xc3\xab - Caf\xc3\xa9"},
    {"Utf8KeptAsItIs", "title \xe2\x82\xac \xf0\x9f\x8e\xb5\n", nullptr,
     "\xe2\x82\xac \xf0\x9f\x8e\xb5", "\xe2\x82\xac \xf0\x9f\x8e\xb5"},
    // An overlong form or a surrogate is no UTF-8: the bytes are Latin-1.
    {"OverlongIsLatin1", "title a\xc0\xaf\n", nullptr, "a\xc3\x80\xc2\xaf",
     "a\xc3\x80\xc2\xaf"},
    {"SurrogateIsLatin1", "title \xed\xa0\x80\n", nullptr, "\xc3\xad\xc2\xa0 ",
     "\xc3\xad\xc2\xa0 "},
    {"TabAndC1BecomeSpaces",
     "title a\tb\xc2\x85"
     "c\n",
     nullptr, "a b c", "a b c"},
    {"HostTitleCleaned", "tag title T\n", "Line1\nLine2\x1b\xff",
     "Line1 Line2 \xc3\xbf", "T"},
};

class SongTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(SongTitle, WithAndWithoutTheHostsFunctions) {
  const TitleCase &c = GetParam();
  StandIn::answer = c.host_answer;
  EXPECT_EQ(made(c.said, StandIn::host()), c.with_host);
  // Whatever the host built was handed back to its own free.
  bool host_built = !c.host_answer || c.host_answer[0];
  EXPECT_EQ(StandIn::freed, StandIn::built && host_built ? 1 : 0);
  EXPECT_EQ(made(c.said, HostTitleFunctions{}), c.without);
}

INSTANTIATE_TEST_SUITE_P(Cases, SongTitle, ::testing::ValuesIn(title_cases),
                         [](const auto &info) { return info.param.name; });

// The host's function gets the record as the host lays it out: its size
// and version, the fields, and the file's name, extension and directory.
TEST(SongTitle, TheHostGetsEveryField) {
  StandIn::answer = nullptr;
  made(
      "tag artist A\ntag title T\ntag album Al\ntag track 7\ntag year 1999\n"
      "tag genre G\ntag comment C\n",
      StandIn::host(), "/music/dir/song.v2.flac");
  EXPECT_EQ(StandIn::format_seen, "%p - %t");
  EXPECT_EQ(StandIn::seen.size, static_cast<int>(sizeof(TitleInput)));
  EXPECT_EQ(StandIn::seen.version, 1);
  EXPECT_EQ(StandIn::performer, "A");
  EXPECT_EQ(StandIn::track, "T");
  EXPECT_EQ(StandIn::album, "Al");
  EXPECT_EQ(StandIn::seen.track_number, 7);
  EXPECT_EQ(StandIn::seen.year, 1999);
  EXPECT_EQ(StandIn::genre, "G");
  EXPECT_EQ(StandIn::comment, "C");
  EXPECT_EQ(StandIn::file_name, "song.v2.flac");
  EXPECT_EQ(StandIn::file_ext, "flac");
  EXPECT_EQ(StandIn::file_path, "/music/dir/");
  EXPECT_EQ(StandIn::seen.date, nullptr);

  // Untold fields are null and 0; a name without a dot has no extension.
  made("tag title T\n", StandIn::host(), "noext");
  EXPECT_EQ(StandIn::performer, "(null)");
  EXPECT_EQ(StandIn::seen.track_number, 0);
  EXPECT_EQ(StandIn::seen.year, 0);
  EXPECT_EQ(StandIn::file_name, "noext");
  EXPECT_EQ(StandIn::file_ext, "(null)");
  EXPECT_EQ(StandIn::file_path, "");
}

}  // namespace
