// The plugin brings no toolkit into its host: neither it nor its copies
// need one.  Each of the about dialog's modules needs its own toolkit and no
// other, exports its one function, and is carried, as built, inside every
// copy of the plugin.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/plugin/dynamic.h"
#include "tests/support/fixture.h"

namespace {

// A library of a GUI toolkit, or of what one stands on.
bool toolkit_library(const std::string &name) {
  for (const char *stem :
       {"libgtk", "libgdk", "libglib", "libgobject", "libgio", "libgmodule",
        "libgthread", "libpango", "libcairo", "libatk", "libharfbuzz", "libX",
        "libxcb", "libfontconfig", "libfreetype"})
    if (name.rfind(stem, 0) == 0) return true;
  return false;
}

bool has(const std::vector<std::string> &v, const std::string &s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(Toolkit, PluginNeedsNone) {
  for (const char *lib : {VELL_PLUGIN, VELL_TEST_PLUGIN}) {
    SCOPED_TRACE(lib);
    std::vector<std::string> libs = vtest::needed_libraries(lib);
    ASSERT_TRUE(has(libs, "libc.so.6")) << "readelf showed no libraries";
    for (const std::string &name : libs)
      EXPECT_FALSE(toolkit_library(name)) << name;
  }
}

TEST(Toolkit, EachModuleNeedsItsOwn) {
  struct Row {
    const char *module;
    const char *own;
    const char *other;
  };
  for (const Row &row :
       {Row{"about-gtk2.so", "libgtk-x11-2.0.so.0", "libgtk-3.so.0"},
        Row{"about-gtk3.so", "libgtk-3.so.0", "libgtk-x11-2.0.so.0"}}) {
    SCOPED_TRACE(row.module);
    std::string module = std::string(VELL_ABOUT_MODULES) + "/" + row.module;
    std::vector<std::string> libs = vtest::needed_libraries(module);
    EXPECT_TRUE(has(libs, row.own));
    EXPECT_FALSE(has(libs, row.other));
    EXPECT_EQ(vtest::exported_names(module),
              std::vector<std::string>{"vell_about_show"});
    std::string bytes = vtest::read_file(module);
    ASSERT_FALSE(bytes.empty());
    for (const char *lib : {VELL_PLUGIN, VELL_TEST_PLUGIN}) {
      EXPECT_NE(vtest::read_file(lib).find(bytes), std::string::npos)
          << lib << " doesn't carry this module";
    }
  }
}

}  // namespace
