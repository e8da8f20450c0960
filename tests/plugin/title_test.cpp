/*
 * Asks the plugin for the title of each path in a table and compares the answer; none of the song
 * files is created, so the title has to come from the path alone.
 */
#include <stdlib.h>

#include <string>

#include "tests/support/fixture.h"

namespace {

struct TitleCase {
  const char *path;
  const char *title;
};

class TitleTest : public vtest::PluginTest,
                  public ::testing::WithParamInterface<TitleCase> {};

// Through the host's own call: the title comes back malloc'ed, the length
// is never given.
TEST_P(TitleTest, GetSongInfo) {
  ASSERT_TRUE(load());
  char *title = nullptr;
  // Starts at 0 so that the -1 expected below can only come from the call.
  int length = 0;
  std::string path = GetParam().path;
  ip->get_song_info(path.data(), &title, &length);
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title, GetParam().title);
  EXPECT_EQ(length, -1);
  free(title);
}

// "a.b.c/d.e.f" keeps "d.e.f" after the last slash and loses ".f" at the last dot; ".hidden" has
// its only dot in front, so nothing is left.
INSTANTIATE_TEST_SUITE_P(
    Paths, TitleTest,
    ::testing::Values(TitleCase{"/music/Song.Name.ogg", "Song.Name"},
                      TitleCase{"/music/track", "track"},
                      TitleCase{"track.mp3", "track"},
                      TitleCase{"/music/.hidden", ""},
                      TitleCase{"/music/dir/", ""},
                      TitleCase{"/music.d/track", "track"}, TitleCase{"", ""},
                      TitleCase{"/", ""}, TitleCase{".", ""},
                      TitleCase{"a.b.c/d.e.f", "d.e"}));

}  // namespace
