/*
 * Checks the record the plugin hands its host: the description, which slots are filled, that the
 * accessor keeps returning one record, and that seek and cleanup alone reach no output. The last
 * test loads nothing and reads the dynamic symbols of both built libraries through nm instead.
 */
#include <dlfcn.h>
#include <stdio.h>

#include <string>

#include "tests/plugin/dynamic.h"
#include "tests/support/fixture.h"

namespace {

using RecordTest = vtest::PluginTest;

TEST_F(RecordTest, DescriptionAndSlots) {
  ASSERT_TRUE(load());
  EXPECT_STREQ(ip->description, "~Vell-input plugin");
  // What the plugin offers, and what it leaves empty.
  EXPECT_NE(ip->init, nullptr);
  EXPECT_NE(ip->about, nullptr);
  EXPECT_EQ(ip->configure, nullptr);
  EXPECT_NE(ip->is_our_file, nullptr);
  EXPECT_EQ(ip->scan_dir, nullptr);
  EXPECT_NE(ip->play_file, nullptr);
  EXPECT_NE(ip->stop, nullptr);
  EXPECT_NE(ip->pause, nullptr);
  EXPECT_NE(ip->seek, nullptr);
  EXPECT_EQ(ip->set_eq, nullptr);
  EXPECT_NE(ip->get_time, nullptr);
  EXPECT_EQ(ip->get_volume, nullptr);
  EXPECT_EQ(ip->set_volume, nullptr);
  EXPECT_NE(ip->cleanup, nullptr);
  EXPECT_EQ(ip->get_vis_type, nullptr);
  EXPECT_EQ(ip->set_info_text, nullptr);
  EXPECT_NE(ip->get_song_info, nullptr);
  EXPECT_EQ(ip->file_info_box, nullptr);
}

TEST_F(RecordTest, SameRecordEveryCall) {
  ASSERT_TRUE(load());
  // The lookup goes through the handle of the copy that load() opened, so both pointers come from
  // the same library image.
  auto info = reinterpret_cast<InputPlugin *(*)()>(
      dlsym(ip->handle, "get_iplugin_info"));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info(), ip);
  EXPECT_EQ(info(), info());
}

TEST_F(RecordTest, SeekAndCleanUpChangeNothing) {
  ASSERT_TRUE(load());
  ip->seek(12345);
  ip->cleanup();
  EXPECT_TRUE(out.calls().empty());
  // Nothing was played, so the time stays -1; a failed start would show as -2.
  EXPECT_EQ(ip->get_time(), -1);
}

// The library exports get_iplugin_info and nothing else, and leaves
// xmms_usleep to the host.
TEST(Exports, OnlyTheRecordAccessor) {
  for (const char *lib : {VELL_PLUGIN, VELL_TEST_PLUGIN}) {
    std::optional<std::vector<std::string>> ours = vtest::exported_names(lib);
    // Stops the test when nm failed, before the empty optional is dereferenced below.
    ASSERT_TRUE(ours) << lib;
    EXPECT_EQ(*ours, std::vector<std::string>{"get_iplugin_info"}) << lib;

    std::string cmd = std::string(NM) + " -D --undefined-only '" + lib + "'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[1024];
    std::string undefined;
    while (fgets(line, sizeof line, p)) undefined += line;
    pclose(p);
    // The space and the newline make the whole name match: "U my_xmms_usleep" would not pass.
    EXPECT_NE(undefined.find(" xmms_usleep\n"), std::string::npos) << lib;
  }
}

}  // namespace
