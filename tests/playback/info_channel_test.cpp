// The info channel's lines: what is taken, and what is ignored.
#include "playback/info_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "players/process.h"

namespace {

// Checks how an InfoChannel turns a player's raw bytes into a length, a title, a seekable flag and
// a start time. A table of inputs goes through feed() in two ways, and the getters are compared
// with what each row expects, where -1 means no valid number has arrived. Further tests cover the
// change flag, what new_run() keeps, and read_info(), which feeds the channel from a pipe. Each
// test builds its own InfoChannel, so nothing carries over between them.
struct LineCase {
  const char *name;
  std::string bytes;
  int length;  // what the channel knows afterwards
  std::string title;
  bool seekable;
  int start;
};

// The explicit length of 10 keeps the NUL and what follows it; built from the literal alone, the
// string would end after "title a".
std::string nul_line() { return std::string("title a\0b\n", 10); }

// The limit counts a line without its newline: "title " is 6 bytes, so max_line - 6 more fill it
// exactly and are taken, while max_line more overrun it. An overlong line is dropped alone, and
// the line after it still counts.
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

TEST_P(LineTest, WhatIsKnown) {
  const LineCase &c = GetParam();
  // Whole and byte by byte: pieces make no difference.
  for (size_t piece : {c.bytes.size(), size_t{1}}) {
    InfoChannel info;
    for (size_t i = 0; i < c.bytes.size(); i += piece)
      info.feed(c.bytes.data() + i, std::min(piece, c.bytes.size() - i));
    EXPECT_EQ(info.length_ms(), c.length);
    // title() may be null before a title is taken, so null is read as "" to compare with the
    // table.
    EXPECT_EQ(info.title() ? info.title() : "", c.title);
    EXPECT_EQ(info.seekable(), c.seekable);
    EXPECT_EQ(info.start_ms(), c.start);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, LineTest, ::testing::ValuesIn(line_cases),
                         [](const ::testing::TestParamInfo<LineCase> &i) {
                           return i.param.name;
                         });

// take_changed() lowers the flag as it reports it, so a second call without news gives false.
TEST(InfoChannel, ChangesAreToldOnceAndOnlyWhenNew) {
  InfoChannel info;
  EXPECT_FALSE(info.take_changed());
  info.feed("length 5\n", 9);
  EXPECT_TRUE(info.take_changed());
  EXPECT_FALSE(info.take_changed());
  info.feed("length 5\ntitle t\ntitle t\nseekable\nstart 3\n", 41);
  EXPECT_TRUE(info.take_changed());  // the title
  // A start time isn't news: start 4 leaves the flag down.
  info.feed("title t\nlength 5\nstart 4\n", 25);
  EXPECT_FALSE(info.take_changed());
}

TEST(InfoChannel, ANewRunForgetsOnlyItsStart) {
  InfoChannel info;
  const char said[] = "length 5\ntitle t\nseekable\nstart 3\n";
  // The - 1 leaves out the literal's closing NUL, which isn't part of what was said.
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
  // The test holds both ends in one thread, so a blocking read of the empty pipe would never
  // return.
  ASSERT_EQ(fcntl(p.read.get(), F_SETFL, O_NONBLOCK), 0);
  InfoChannel info;
  EXPECT_TRUE(read_info(p.read.get(), info, 100));  // nothing there yet
  std::string flood(10000, 'z');
  flood += "\nlength 42\n";
  ASSERT_EQ(write(p.write.get(), flood.data(), flood.size()),
            static_cast<ssize_t>(flood.size()));
  // The pipe holds 10011 bytes, so the first 4096 are all z and the length line stays behind.
  EXPECT_TRUE(read_info(p.read.get(), info, 4096));
  EXPECT_EQ(info.length_ms(), -1);  // the line is still in the pipe
  EXPECT_TRUE(read_info(p.read.get(), info, 1 << 20));
  EXPECT_EQ(info.length_ms(), 42);
  // With the only write end closed, the read meets the end of the file instead of an empty pipe.
  p.write.reset();
  EXPECT_FALSE(read_info(p.read.get(), info, 100));
}

}  // namespace
