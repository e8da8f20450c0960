// The info channel's lines: what is taken, and what is ignored.
#include "playback/info_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "players/process.h"

namespace {

// Holds the whole input of one case and what the getters should return once it has been fed. -1,
// an empty title and false stand for "not told", so a case that expects those values says that its
// lines were ignored.
struct LineCase {
  const char *name;
  std::string bytes;
  int length;  // what the channel knows afterwards
  std::string title;
  bool seekable;
  // Unlike the length, 0 counts here: "start 0" gives 0 while "length 0" leaves -1.
  int start;
};

// The count of 10 is needed: built from the literal alone, the string would stop at the NUL and
// hold just "title a".
std::string nul_line() { return std::string("title a\0b\n", 10); }

// Numbers out of range are dropped, not clamped: 2147483647 is taken, 2147483648 leaves -1. The
// limit on a line counts the word too but not the newline: "title " is 6 bytes, so max_line - 6
// more just fit, and max_line more are too many. A line that is too long costs only itself, as the
// "length 9" after it shows.
const LineCase line_cases[] = {
    {"AllFour", "length 215000\ntitle A - B\nseekable\nstart 30000\n", 215000,
     "A - B", true, 30000},
    {"CarriageReturn", "length 5\r\ntitle x\r\n", 5, "x", false, -1},
    {"Utf8AsItIs", "title \xc3\xa9t\xc3\xa9\n", -1, "\xc3\xa9t\xc3\xa9", false,
     -1},
    {"NoNewlineYet", "length 5", -1, "", false, -1},
    {"LaterLinesWin", "length 5\nlength 7\ntitle a\ntitle b\n", 7, "b", false,
     -1},
    {"Negative", "length -5\nstart -1\n", -1, "", false, -1},
    {"Zero", "length 0\nstart 0\n", -1, "", false, 0},
    {"NotANumber", "length 5s\nlength 0x10\nlength  5\nlength\n", -1, "", false,
     -1},
    {"Huge", "length 2147483648\nlength 99999999999999999999\n", -1, "", false,
     -1},
    {"LargestInt", "length 2147483647\n", 2147483647, "", false, -1},
    {"UnknownWords", "bitrate 5\nLENGTH 5\nseekable yes\n", -1, "", false, -1},
    {"EmptyTitle", "title \n", -1, "", false, -1},
    {"Binary", nul_line() + "title \x01\n" + "length 5\x7f\n", -1, "", false,
     -1},
    {"TooLong",
     "title " + std::string(InfoChannel::max_line, 'x') + "\nlength 9\n", 9, "",
     false, -1},
    {"LongestLine",
     "title " + std::string(InfoChannel::max_line - 6, 'x') + "\n", -1,
     std::string(InfoChannel::max_line - 6, 'x'), false, -1},
    {"MegabyteTitle", "title " + std::string(1 << 20, 'y') + "\ntitle ok\n", -1,
     "ok", false, -1},
};

class LineTest : public ::testing::TestWithParam<LineCase> {};

// In the second pass each feed brings one byte, so the channel has to keep an unfinished line from
// one call to the next.
TEST_P(LineTest, WhatIsKnown) {
  const LineCase &c = GetParam();
  // Whole and byte by byte: pieces make no difference.
  for (size_t piece : {c.bytes.size(), size_t{1}}) {
    // A new channel for each pass: it remembers what it was told, so the second pass could
    // otherwise succeed on the first one's values.
    InfoChannel info;
    for (size_t i = 0; i < c.bytes.size(); i += piece)
      info.feed(c.bytes.data() + i, std::min(piece, c.bytes.size() - i));
    EXPECT_EQ(info.length_ms(), c.length);
    // A null title and an empty one count as the same here.
    EXPECT_EQ(info.title() ? info.title() : "", c.title);
    EXPECT_EQ(info.seekable(), c.seekable);
    EXPECT_EQ(info.start_ms(), c.start);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, LineTest, ::testing::ValuesIn(line_cases),
                         [](const ::testing::TestParamInfo<LineCase> &i) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // table and hold only letters, digits and underscores.
                           return i.param.name;
                         });

struct TagCase {
  const char *name;
  std::string bytes;
  std::string artist, title, album, genre, comment;  // "": not told
  int track, year;                                   // -1: not told
  bool songinfo;
};

// An empty value takes back what an earlier line told: after "tag track 3", a bare "tag track"
// gives -1 again. A bad number is dropped whole, so "3/12" does not count as 3. A tab is let
// through in a text, though other control bytes drop the line.
const TagCase tag_cases[] = {
    {"AllFields",
     "tag artist Zo\xc3\xab\ntag title Caf\xc3\xa9 No\xc3\xabl\n"
     "tag album An Album\ntag track 7\ntag year 1999\ntag genre Jazz\n"
     "tag comment two  spaces\n",
     "Zo\xc3\xab", "Caf\xc3\xa9 No\xc3\xabl", "An Album", "Jazz", "two  spaces",
     7, 1999, false},
    // The bytes are kept as they came; the title made from them converts.
    {"BytesAsTheyCame", "tag artist Zo\xeb\n", "Zo\xeb", "", "", "", "", -1, -1,
     false},
    {"EmptyTextUntells", "tag artist A\ntag artist \ntag track 3\ntag track\n",
     "", "", "", "", "", -1, -1, false},
    {"LaterLinesWin", "tag title a\ntag title b\ntag year 1\ntag year 2\n", "",
     "b", "", "", "", -1, 2, false},
    {"BadNumbers", "tag track 3/12\ntag year -5\ntag year 99999999999\n", "",
     "", "", "", "", -1, -1, false},
    {"UnknownNames", "tag Artist A\ntag composer B\ntag  A\ntag\n", "", "", "",
     "", "", -1, -1, false},
    {"ControlBytesDropTheLine", "tag title a\x01b\ntag artist a\tb\n", "a\tb",
     "", "", "", "", -1, -1, false},
    {"SongInfo", "songinfo\n", "", "", "", "", "", -1, -1, true},
    {"SongInfoWordOnly", "songinfo yes\nSONGINFO\n", "", "", "", "", "", -1, -1,
     false},
};

// GoogleTest finds this by the argument's type and prints the name when a case fails, instead of
// the bytes of the struct.
void PrintTo(const TagCase &c, std::ostream *os) { *os << c.name; }

class TagTest : public ::testing::TestWithParam<TagCase> {};

// Makes null an empty string, because a std::string must not be built from a null pointer.
std::string text(const char *s) { return s ? s : ""; }

TEST_P(TagTest, WhatIsKnown) {
  const TagCase &c = GetParam();
  for (size_t piece : {c.bytes.size(), size_t{1}}) {
    InfoChannel info;
    for (size_t i = 0; i < c.bytes.size(); i += piece)
      info.feed(c.bytes.data() + i, std::min(piece, c.bytes.size() - i));
    EXPECT_EQ(text(info.tag(Tag::artist)), c.artist);
    EXPECT_EQ(text(info.tag(Tag::title)), c.title);
    EXPECT_EQ(text(info.tag(Tag::album)), c.album);
    EXPECT_EQ(text(info.tag(Tag::genre)), c.genre);
    EXPECT_EQ(text(info.tag(Tag::comment)), c.comment);
    EXPECT_EQ(info.track(), c.track);
    EXPECT_EQ(info.year(), c.year);
    EXPECT_EQ(info.songinfo(), c.songinfo);
    // Worked out from the expected values, so that a tag told and then taken back has to make
    // has_tags false again. songinfo is left out on purpose: alone, it is no tag.
    bool any = !c.artist.empty() || !c.title.empty() || !c.album.empty() ||
               !c.genre.empty() || !c.comment.empty() || c.track >= 0 ||
               c.year >= 0;
    EXPECT_EQ(info.has_tags(), any);
    // A tag line is no title line.
    EXPECT_EQ(info.title(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Tags, TagTest, ::testing::ValuesIn(tag_cases),
                         [](const ::testing::TestParamInfo<TagCase> &i) {
                           return i.param.name;
                         });

// The flag follows the value, not the line: the same artist told twice is one change. Each
// take_changed clears the flag, so the next one reports only what came after it.
TEST(InfoChannel, ATagChangeIsAChange) {
  InfoChannel info;
  info.feed("tag artist A\n", 13);
  EXPECT_TRUE(info.take_changed());
  info.feed("tag artist A\n", 13);
  EXPECT_FALSE(info.take_changed());
  info.feed("tag year 2001\n", 14);
  EXPECT_TRUE(info.take_changed());
}

TEST(InfoChannel, ChangesAreToldOnceAndOnlyWhenNew) {
  InfoChannel info;
  EXPECT_FALSE(info.take_changed());
  info.feed("length 5\n", 9);
  EXPECT_TRUE(info.take_changed());
  EXPECT_FALSE(info.take_changed());
  info.feed("length 5\ntitle t\ntitle t\nseekable\nstart 3\n", 41);
  EXPECT_TRUE(info.take_changed());  // the title
  // A length already known and another start leave the flag down: the start is not among the
  // changes told.
  info.feed("title t\nlength 5\nstart 4\n", 25);
  EXPECT_FALSE(info.take_changed());
}

TEST(InfoChannel, ANewRunForgetsOnlyItsStart) {
  InfoChannel info;
  const char said[] = "length 5\ntitle t\nseekable\nstart 3\n";
  // The size is taken without the terminating NUL, which would otherwise be fed as the first byte
  // of a next line.
  info.feed(said, sizeof said - 1);
  info.new_run();
  EXPECT_EQ(info.start_ms(), -1);
  EXPECT_EQ(info.length_ms(), 5);
  EXPECT_STREQ(info.title(), "t");
  EXPECT_TRUE(info.seekable());
}

// Reading takes what is there and no more than the limit, and tells an open
// channel from one that has ended.
TEST(InfoChannel, ReadsBoundedAndSeesTheEnd) {
  Pipe p;
  ASSERT_TRUE(make_pipe(p));
  // The write end stays open in this same thread, so a blocking read of the empty pipe would never
  // return.
  ASSERT_EQ(fcntl(p.read.get(), F_SETFL, O_NONBLOCK), 0);
  InfoChannel info;
  EXPECT_TRUE(read_info(p.read.get(), info, 100));  // nothing there yet
  std::string flood(10000, 'z');
  flood += "\nlength 42\n";
  // Nobody reads meanwhile, so the 10,011 bytes must fit into the pipe at once; Linux gives a pipe
  // 64 KiB by default.
  ASSERT_EQ(write(p.write.get(), flood.data(), flood.size()),
            static_cast<ssize_t>(flood.size()));
  // The limit ends this read inside the run of z: at most 4096 of its 10,000 bytes are taken.
  EXPECT_TRUE(read_info(p.read.get(), info, 4096));
  EXPECT_EQ(info.length_ms(), -1);  // the line is still in the pipe
  // Here the limit is far above what is left, so the read ends on an empty pipe, which must still
  // count as open.
  EXPECT_TRUE(read_info(p.read.get(), info, 1 << 20));
  EXPECT_EQ(info.length_ms(), 42);
  // This closes the only write end. The pipe is already drained, so the next read meets the end at
  // once.
  p.write.reset();
  EXPECT_FALSE(read_info(p.read.get(), info, 100));
}

}  // namespace
