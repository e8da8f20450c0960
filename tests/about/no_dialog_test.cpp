// A host the about dialog can't be shown in: one that has no toolkit
// loaded, one on a toolkit we have no dialog module for, or one where no
// memory for the module can be had (this program is built once for each;
// VELL_WHY is what the plugin should say).  about_box returns at once, says
// why in one line, once, and brings nothing into the process; the plugin
// plays on.
#include <stdlib.h>

#include <algorithm>

#include "tests/playback/playback_fixture.h"

namespace {

using NoDialogHost = vtest::PlaybackTest;

// Whether a library of a toolkit, or of GLib under it, is mapped into this
// process.
bool toolkit_mapped() {
  std::string maps = vtest::read_file("/proc/self/maps");
  for (const char *name : {"libgtk", "libgdk", "libglib", "libgobject"})
    if (maps.find(name) != std::string::npos) return true;
  return false;
}

TEST_F(NoDialogHost, AboutSaysWhyOnceAndPlaybackGoesOn) {
  ASSERT_FALSE(toolkit_mapped());
  setenv("RECORD_PLAY_BYTES", "10000", 1);
  load_recording_player();
  int threads = vtest::thread_count();
  int children = vtest::child_count();
  int fds = vtest::open_fds();

  std::string said = stderr_of([&] {
    ip->about();
    ip->about();
  });
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(said.rfind("vell: no about dialog: ", 0), 0u) << said;
  EXPECT_NE(said.find(VELL_WHY), std::string::npos) << said;
  EXPECT_FALSE(toolkit_mapped());
  EXPECT_EQ(vtest::thread_count(), threads);
  EXPECT_EQ(vtest::child_count(), children);
  EXPECT_EQ(vtest::open_fds(), fds);

  play(path("song.raw"));
  ASSERT_TRUE(wait_end());
  EXPECT_EQ(out.written_bytes(), vtest::pattern(10000));
  ip->stop();
  EXPECT_EQ(stderr_of([&] { ip->about(); }), "");
}

}  // namespace
