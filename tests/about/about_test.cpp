// The about dialog in a real X window: its widgets and their settings, the
// label it builds from the player table, raising it, and its closing by the
// "Ok" button or by the window manager.  The program initialises the toolkit
// itself, as the host does before it calls about_box, and needs a display.
// It is built twice, as a GTK 2 host and as a GTK 3 host: the cases are the
// same, and the few calls that differ between the toolkits come first.

// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include "host/lib/host.h"
#include "tests/support/fixture.h"
// clang-format off
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// clang-format on
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char about_title[] = "About Vell-Plugin";

#if GTK_CHECK_VERSION(3, 0, 0)

GtkWidget *keyed(GtkWidget *dialog, const char *key) {
  return static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(dialog), key));
}

void process_updates() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_process_all_updates();
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// GTK 3 knows a window's size policy only as whether it is resizable.
void expect_fixed_size(GtkWidget *dialog) {
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(dialog)));
}

// GTK 3 makes the boxes as plain GtkBoxes of an orientation.
GType box_kind(GtkOrientation) { return GTK_TYPE_BOX; }

// A theme that gives a dialog's boxes borders of its own.
void theme_with_dialog_borders() {
  GtkCssProvider *css = gtk_css_provider_new();
  ASSERT_TRUE(
      gtk_css_provider_load_from_data(css,
                                      "dialog {\n"
                                      "  -GtkDialog-content-area-border: 7;\n"
                                      "  -GtkDialog-action-area-border: 7;\n"
                                      "}\n",
                                      -1, nullptr));
  gtk_style_context_add_provider_for_screen(
      gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

void warp_pointer(int x, int y) {
  GdkDisplay *display = gdk_display_get_default();
  gdk_device_warp(gdk_seat_get_pointer(gdk_display_get_default_seat(display)),
                  gdk_display_get_default_screen(display), x, y);
}

GtkWidget *action_area_of(GtkWidget *dialog) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gtk_dialog_get_action_area(GTK_DIALOG(dialog));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

GdkPixbuf *picture_of(GtkWidget *w, int width, int height) {
  return gdk_pixbuf_get_from_window(gtk_widget_get_window(w), 0, 0, width,
                                    height);
}

#else

GtkWidget *keyed(GtkWidget *dialog, const char *key) {
  return static_cast<GtkWidget *>(gtk_object_get_data(GTK_OBJECT(dialog), key));
}

void process_updates() { gdk_window_process_all_updates(); }

void expect_fixed_size(GtkWidget *dialog) {
  gboolean shrink = TRUE, grow = TRUE;
  g_object_get(dialog, "allow-shrink", &shrink, "allow-grow", &grow, nullptr);
  // The toolkit keeps no trace of auto-shrink, the policy's third flag.
  EXPECT_FALSE(shrink);
  EXPECT_FALSE(grow);
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(dialog)));
}

GType box_kind(GtkOrientation o) {
  return o == GTK_ORIENTATION_HORIZONTAL ? GTK_TYPE_HBOX : GTK_TYPE_VBOX;
}

void theme_with_dialog_borders() {
  gtk_rc_parse_string(
      "style \"vell-test\" {\n"
      "  GtkDialog::content-area-border = 7\n"
      "  GtkDialog::action-area-border = 7\n"
      "}\n"
      "class \"GtkDialog\" style \"vell-test\"\n");
  gtk_rc_reset_styles(gtk_settings_get_default());
}

void warp_pointer(int x, int y) {
  GdkDisplay *display = gdk_display_get_default();
  gdk_display_warp_pointer(display, gdk_display_get_default_screen(display), x,
                           y);
}

GtkWidget *action_area_of(GtkWidget *dialog) {
  return gtk_dialog_get_action_area(GTK_DIALOG(dialog));
}

GdkPixbuf *picture_of(GtkWidget *w, int width, int height) {
  return gdk_pixbuf_get_from_drawable(nullptr, gtk_widget_get_window(w),
                                      nullptr, 0, 0, 0, 0, width, height);
}

#endif

// The module for the host's toolkit, as the plugin names it.
std::string own_module() {
  return "about-gtk" + std::to_string(GTK_MAJOR_VERSION) + ".so";
}

// A box of this kind and orientation.
void expect_box(GtkWidget *w, GtkOrientation o) {
  ASSERT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(w, box_kind(o)))
      << G_OBJECT_TYPE_NAME(w);
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(w)), o);
}

bool toolkit_ready() {
  static const bool ready = gtk_init_check(nullptr, nullptr);
  return ready;
}

// Runs the main loop until the server has answered all we sent and no event
// or redraw is left.
void settle() {
  for (int round = 0; round < 20; round++) {
    gdk_display_sync(gdk_display_get_default());
    bool any = false;
    while (gtk_events_pending()) {
      gtk_main_iteration();
      any = true;
    }
    process_updates();
    if (!any) return;
  }
}

// Runs the main loop until pred holds; false on timeout.  For events that
// other clients (xdotool) make the server send us.
bool settle_until(const std::function<bool()> &pred) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (settle(); !pred(); settle()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_usleep(10000);
  }
  return true;
}

// Holds a widget's address until the widget is finalized, then null.
class Watch {
 public:
  explicit Watch(GtkWidget *w) : w_(w) {
    if (w_) g_object_add_weak_pointer(G_OBJECT(w_), slot());
  }
  ~Watch() {
    if (w_) g_object_remove_weak_pointer(G_OBJECT(w_), slot());
  }
  Watch(const Watch &) = delete;
  Watch &operator=(const Watch &) = delete;
  GtkWidget *get() const { return w_; }

 private:
  gpointer *slot() { return reinterpret_cast<gpointer *>(&w_); }
  GtkWidget *w_;
};

// Where a widget lies on the screen.
GdkRectangle on_screen(GtkWidget *w) {
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  gint x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
  if (!gtk_widget_is_toplevel(w)) {
    x += a.x;
    y += a.y;
  }
  return {x, y, a.width, a.height};
}

// Whether window a is stacked above window b.  With no window manager on
// the server both are children of the root window, listed bottom to top.
bool stacked_above(GtkWidget *a, GtkWidget *b) {
  Display *x = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(a));
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n))
    return false;
  std::vector<Window> order(children, children + n);
  XFree(children);
  auto at = [&](GtkWidget *w) {
    return std::find(order.begin(), order.end(),
                     GDK_WINDOW_XID(gtk_widget_get_window(w))) -
           order.begin();
  };
  return at(a) < static_cast<long>(n) && at(b) < static_cast<long>(n) &&
         at(a) > at(b);
}

class AboutTest : public vtest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    const char *display = getenv("DISPLAY");
    ASSERT_TRUE(toolkit_ready())
        << "cannot open the X display \"" << (display ? display : "")
        << "\"; ctest runs the test on an Xvfb server of its own";
    ASSERT_TRUE(plugin_windows().empty());
  }

  void TearDown() override {
    if (toolkit_ready()) {
      for (GtkWidget *w : plugin_windows()) gtk_widget_destroy(w);
      for (GtkWidget *w : own_) gtk_widget_destroy(w);
      settle();
    }
    PluginTest::TearDown();
  }

  // The toplevel windows that the test did not make itself.  Popups (a
  // hidden one appears with the first dialog) are the toolkit's own.
  std::vector<GtkWidget *> plugin_windows() const {
    std::vector<GtkWidget *> found;
    GList *all = gtk_window_list_toplevels();
    for (GList *l = all; l; l = l->next) {
      GtkWindow *w = GTK_WINDOW(l->data);
      if (gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL &&
          !own_.count(GTK_WIDGET(w)))
        found.push_back(GTK_WIDGET(w));
    }
    g_list_free(all);
    return found;
  }

  // Calls about_box and returns the one window it shows, once mapped.
  GtkWidget *open_dialog() {
    ip->about();
    settle();
    std::vector<GtkWidget *> shown = plugin_windows();
    if (shown.size() != 1 || !gtk_widget_get_mapped(shown[0])) {
      ADD_FAILURE() << "about_box showed " << shown.size() << " windows";
      return nullptr;
    }
    return shown[0];
  }

  // A plain window of the test's own, shown at the dialog's place.
  GtkWidget *cover(GtkWidget *dialog) {
    GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    own_.insert(w);
    GdkRectangle r = on_screen(dialog);
    gtk_window_move(GTK_WINDOW(w), r.x, r.y);
    gtk_window_set_default_size(GTK_WINDOW(w), r.width, r.height);
    gtk_widget_show(w);
    settle();
    return w;
  }

  std::set<GtkWidget *> own_;
};

TEST_F(AboutTest, DialogSettings) {
  add_player("alpha", "exit 1");
  ASSERT_TRUE(load());
  warp_pointer(400, 300);
  GtkWidget *dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);

  ASSERT_TRUE(GTK_IS_DIALOG(dialog));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), about_title);
  expect_fixed_size(dialog);
  gboolean modal = TRUE;
  GtkWindowPosition position = GTK_WIN_POS_NONE;
  g_object_get(dialog, "modal", &modal, "window-position", &position, nullptr);
  EXPECT_FALSE(modal);
  EXPECT_EQ(position, GTK_WIN_POS_MOUSE);

  // Placed at the pointer: centred on it, the screen being large enough.
  GdkRectangle r = on_screen(dialog);
  EXPECT_NEAR(r.x + r.width / 2, 400, 1);
  EXPECT_NEAR(r.y + r.height / 2, 300, 1);

  GtkWidget *vbox = keyed(dialog, "dialog_vbox1");
  ASSERT_NE(vbox, nullptr);
  expect_box(vbox, GTK_ORIENTATION_VERTICAL);
  GtkWidget *hbox = keyed(dialog, "hbox1");
  ASSERT_NE(hbox, nullptr);
  expect_box(hbox, GTK_ORIENTATION_HORIZONTAL);
  ASSERT_TRUE(GTK_IS_BOX(hbox));
  EXPECT_FALSE(gtk_box_get_homogeneous(GTK_BOX(hbox)));
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(hbox)), 0);

  GtkWidget *button = keyed(dialog, "about_exit");
  ASSERT_TRUE(GTK_IS_BUTTON(button));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "Ok");
}

// Every widget hangs on the dialog under its key, is of its kind, is shown,
// and has its border width, also after a theme has changed the dialog's
// style (a theme gives a dialog's boxes borders of its own).
TEST_F(AboutTest, WidgetsUnderTheirKeys) {
  ASSERT_TRUE(load());
  GtkWidget *dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  GtkWidget *vbox = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  GtkWidget *action_area = action_area_of(dialog);

  struct Row {
    const char *key;
    GType kind;
    GtkWidget *same_as;  // nullptr: a widget of its own
    int border;          // -1: not a container
  };
  const Row rows[] = {
      {"about_window", GTK_TYPE_DIALOG, dialog, 10},
      {"dialog_vbox1", box_kind(GTK_ORIENTATION_VERTICAL), vbox, 5},
      {"hbox1", box_kind(GTK_ORIENTATION_HORIZONTAL), nullptr, 5},
      {"label1", GTK_TYPE_LABEL, nullptr, -1},
      {"dialog_action_area1", GTK_TYPE_BUTTON_BOX, action_area, 10},
      {"about_exit", GTK_TYPE_BUTTON, nullptr, -1},
  };
  auto check = [&] {
    for (const Row &row : rows) {
      SCOPED_TRACE(row.key);
      GtkWidget *w = keyed(dialog, row.key);
      ASSERT_NE(w, nullptr);
      EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(w, row.kind))
          << G_OBJECT_TYPE_NAME(w);
      if (row.same_as) {
        EXPECT_EQ(w, row.same_as);
      }
      EXPECT_TRUE(gtk_widget_get_visible(w));
      EXPECT_TRUE(gtk_widget_get_mapped(w));
      if (row.border >= 0) {
        EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(w)),
                  static_cast<guint>(row.border));
      }
    }
  };
  {
    SCOPED_TRACE("shown");
    check();
  }
  // The theme stays for the rest of the process; no other test depends on
  // the toolkit's borders.
  theme_with_dialog_borders();
  settle();
  gint theme_border = 0;
  gtk_widget_style_get(dialog, "content-area-border", &theme_border, nullptr);
  ASSERT_EQ(theme_border, 7) << "the theme did not reach the dialog";
  {
    SCOPED_TRACE("after a theme change");
    check();
  }
}

// The widgets the dialog makes are packed into their boxes at the start,
// expanding and filling, with no padding.
TEST_F(AboutTest, Packing) {
  ASSERT_TRUE(load());
  GtkWidget *dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);

  const std::pair<const char *, const char *> packed[] = {
      {"hbox1", "dialog_vbox1"},
      {"label1", "hbox1"},
      {"about_exit", "dialog_action_area1"},
  };
  for (auto [child_key, box_key] : packed) {
    SCOPED_TRACE(child_key);
    GtkWidget *child = keyed(dialog, child_key);
    GtkWidget *box = keyed(dialog, box_key);
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(GTK_IS_BOX(box));
    ASSERT_EQ(gtk_widget_get_parent(child), box);
    gboolean expand = FALSE, fill = FALSE;
    guint padding = 99;
    GtkPackType pack = GTK_PACK_END;
    gtk_box_query_child_packing(GTK_BOX(box), child, &expand, &fill, &padding,
                                &pack);
    EXPECT_TRUE(expand);
    EXPECT_TRUE(fill);
    EXPECT_EQ(padding, 0u);
    EXPECT_EQ(pack, GTK_PACK_START);
  }
}

struct LabelCase {
  const char *name;
  std::vector<std::string> players;
  std::vector<std::string> subdirs;  // in the players directory, not listed
};

void PrintTo(const LabelCase &c, std::ostream *os) { *os << c.name; }

class AboutLabelTest : public AboutTest,
                       public ::testing::WithParamInterface<LabelCase> {};

// The header's five lines: the plugin, an author, a contact address in
// angle brackets, an empty line, the list's heading.
void expect_header(const std::vector<std::string> &lines) {
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Vell-Input Plugin");
  EXPECT_FALSE(lines[1].empty());
  size_t open = lines[2].find('<'), at = lines[2].find('@'),
         close = lines[2].find('>');
  EXPECT_TRUE(open < at && at < close && close != std::string::npos)
      << lines[2];
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "Available players:");
}

// The header, then each player's full path in table order, one a line, and
// no newline after the last.
TEST_P(AboutLabelTest, HeaderThenPrograms) {
  for (const std::string &name : GetParam().players) add_player(name, "exit 1");
  for (const std::string &name : GetParam().subdirs)
    ASSERT_EQ(mkdir(("players/" + name).c_str(), 0755), 0);
  ASSERT_TRUE(load());
  GtkWidget *dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  GtkWidget *label = keyed(dialog, "label1");
  ASSERT_TRUE(GTK_IS_LABEL(label));
  std::string text = gtk_label_get_text(GTK_LABEL(label));

  std::vector<std::string> header;
  size_t start = 0;
  for (int i = 0; i < 5; i++) {
    size_t nl = text.find('\n', start);
    ASSERT_NE(nl, std::string::npos) << text;
    header.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  expect_header(header);

  std::string programs;
  for (const std::string &name : listing_order())
    programs += (programs.empty() ? "" : "\n") + ("players/" + name);
  EXPECT_EQ(text.substr(start), programs);
}

INSTANTIATE_TEST_SUITE_P(
    Players, AboutLabelTest,
    ::testing::Values(LabelCase{"None", {}, {}},
                      LabelCase{"NoneButADirectory", {}, {"lib"}},
                      LabelCase{"One", {"alpha"}, {}},
                      LabelCase{
                          "TwoAndADirectory", {"alpha", "b<&>eta"}, {"lib"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A second call shows no second window; it brings the open one to the front.
TEST_F(AboutTest, SecondCallRaisesTheOpenDialog) {
  add_player("alpha", "exit 1");
  ASSERT_TRUE(load());
  GtkWidget *dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  Watch watch(dialog);
  GtkWidget *other = cover(dialog);
  ASSERT_TRUE(stacked_above(other, dialog));

  ip->about();
  settle();
  EXPECT_EQ(watch.get(), dialog);
  EXPECT_EQ(plugin_windows(), std::vector<GtkWidget *>{dialog});
  EXPECT_TRUE(stacked_above(dialog, other));
}

// The module for the host's toolkit is mapped from the plugin's in-memory
// file, and from no file on disk.
void expect_module_from_memory() {
  std::istringstream maps(vtest::read_file("/proc/self/maps"));
  int from_memory = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/about-gtk") != std::string::npos)
      ADD_FAILURE() << "a module from a file: " << line;
    if (line.find("/memfd:" + own_module() + " (deleted)") != std::string::npos)
      from_memory++;
  }
  EXPECT_GT(from_memory, 0) << "no " << own_module() << " from memory";
}

// The dialog is built with the host's toolkit: the other one never comes
// into the process (two toolkits in one process fight over their types).
TEST_F(AboutTest, BringsInNoOtherToolkit) {
  ASSERT_TRUE(load());
  ASSERT_NE(open_dialog(), nullptr);
  const char *other =
      GTK_MAJOR_VERSION == 2 ? "/libgtk-3.so" : "/libgtk-x11-2.0.so";
  std::string maps = vtest::read_file("/proc/self/maps");
  EXPECT_EQ(maps.find(other), std::string::npos) << other;
  expect_module_from_memory();
}

// The names in the loader's list of objects that are /proc names.
std::vector<std::string> proc_objects() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *data) {
        std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.rfind("/proc/", 0) == 0)
          static_cast<std::vector<std::string> *>(data)->push_back(name);
        return 0;
      },
      &names);
  return names;
}

// The loader knows the module by a name that leads to it from other
// processes too: a debugger or a profiler reads the host's list of objects
// and opens each name itself, where /proc/self would be its own process.
TEST_F(AboutTest, ModuleNameLeadsToItFromOutside) {
  ASSERT_TRUE(load());
  ASSERT_NE(open_dialog(), nullptr);
  std::vector<std::string> names = proc_objects();
  ASSERT_EQ(names.size(), 1u);
  const std::string &name = names[0];
  const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
  EXPECT_EQ(name.rfind(own, 0), 0u) << name;
  EXPECT_EQ(vtest::output_of("readlink '" + name + "'"),
            "/memfd:" + own_module() + " (deleted)\n");

  // A debugger attached to the host finds the module's symbols by that
  // name (and does not block on a descriptor of its own).
  if (vtest::output_of("command -v gdb").empty())
    GTEST_SKIP() << "no gdb to attach";
  void *module = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr) << dlerror();
  void *show = dlsym(module, "vell_about_show");
  dlclose(module);
  ASSERT_NE(show, nullptr);
  char address[32];
  snprintf(address, sizeof address, "%p", show);
  std::string said = vtest::output_of(
      "timeout 60 gdb -batch -nx -p " + std::to_string(getpid()) +
      " -ex 'info symbol " + address + "' 2>&1; echo status $?");
  ASSERT_EQ(said.find("status 124"), std::string::npos) << said;
  if (said.find("ptrace") != std::string::npos &&
      said.find("vell_about_show") == std::string::npos)
    GTEST_SKIP() << "gdb may not attach here: " << said;
  EXPECT_NE(said.find("vell_about_show in section .text of " + name),
            std::string::npos)
      << said;
}

// Where the loaded libvell.so comes from.
enum class Place {
  AsBuilt,       // where the build or the install put it
  ThroughALink,  // a link to it in a folder of the user's
  CopiedAlone,   // a copy under another name, alone in a folder of its own
};

struct PlaceCase {
  const char *name;
  bool installed;  // the installed tree's, or else the build tree's
  Place place;
};

void PrintTo(const PlaceCase &c, std::ostream *os) { *os << c.name; }

class AboutPlaceTest : public AboutTest,
                       public ::testing::WithParamInterface<PlaceCase> {
 protected:
  // Installs the build tree under a prefix of the test's own and returns
  // the installed plugin.  The plugin's folder holds the plugin alone.
  std::string install() {
    std::string prefix = path("prefix");
    std::string cmd = std::string(CMAKE_COMMAND) + " --install '" +
                      VELL_BUILD_DIR + "' --prefix '" + prefix +
                      "' >install.log 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << vtest::read_file("install.log");
    std::string folder = prefix + "/" + VELL_INPUT_PLUGIN_DIR;
    EXPECT_EQ(listing_order(folder), std::vector<std::string>{"libvell.so"});
    return folder + "/libvell.so";
  }
};

// A libvell.so shows its dialog wherever it is and whatever its name: it
// needs no file beside it, and writes none there.
TEST_P(AboutPlaceTest, ShowsTheDialog) {
  add_player("alpha", "exit 1");
  std::string plugin = GetParam().installed ? install() : VELL_TEST_PLUGIN;
  switch (GetParam().place) {
    case Place::AsBuilt:
      break;
    case Place::ThroughALink:
      ASSERT_EQ(mkdir("Input", 0755), 0);
      ASSERT_EQ(symlink(plugin.c_str(), "Input/libvell.so"), 0);
      plugin = path("Input/libvell.so");
      break;
    case Place::CopiedAlone:
      ASSERT_EQ(mkdir("Plugins", 0755), 0);
      ASSERT_EQ(system(("cp '" + plugin + "' Plugins/input-vell.so").c_str()),
                0);
      plugin = path("Plugins/input-vell.so");
      break;
  }
  std::string error;
  ip = vellhost::load_plugin(plugin, out.plugin(), &error);
  ASSERT_NE(ip, nullptr) << error;
  ASSERT_NE(open_dialog(), nullptr);
  expect_module_from_memory();
  if (GetParam().place == Place::CopiedAlone) {
    std::vector<std::string> folder = listing_order("Plugins");
    EXPECT_EQ(folder, std::vector<std::string>{"input-vell.so"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, AboutPlaceTest,
    ::testing::Values(
        PlaceCase{"BuildTree", false, Place::AsBuilt},
        PlaceCase{"BuildTreeThroughALink", false, Place::ThroughALink},
        PlaceCase{"BuildTreeCopiedAlone", false, Place::CopiedAlone},
        PlaceCase{"Installed", true, Place::AsBuilt},
        PlaceCase{"InstalledThroughALink", true, Place::ThroughALink},
        PlaceCase{"InstalledCopiedAlone", true, Place::CopiedAlone}),
    [](const auto &info) { return std::string(info.param.name); });

// What the plugin's memfd_create does in this host (memfd_shim.c).
struct BrokenCase {
  const char *name;
  int error;         // fails with this errno, or
  const char *file;  // hands out this file instead of an in-memory one
};

void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.name; }

class AboutBrokenTest : public AboutTest,
                        public ::testing::WithParamInterface<BrokenCase> {
 protected:
  void TearDown() override {
    unsetenv("VELL_TEST_MEMFD_ERRNO");
    unsetenv("VELL_TEST_MEMFD_FILE");
    AboutTest::TearDown();
  }
};

// Without memory for the module, or with a module that doesn't load, the
// dialog can't be built: nothing shows, one line, once, names the module
// and the reason, and nothing is left open.
TEST_P(AboutBrokenTest, ShowsNothingAndSaysWhyOnce) {
  add_player("alpha", "exit 1");
  ASSERT_TRUE(load());
  if (GetParam().error)
    setenv("VELL_TEST_MEMFD_ERRNO", std::to_string(GetParam().error).c_str(),
           1);
  else
    setenv("VELL_TEST_MEMFD_FILE", GetParam().file, 1);
  int fds = vtest::open_fds();
  std::string said = stderr_of([&] {
    for (int call = 0; call < 2; call++) {
      ip->about();
      settle();
    }
  });
  EXPECT_TRUE(plugin_windows().empty());
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(said.rfind("vell: no about dialog: ", 0), 0u) << said;
  EXPECT_NE(said.find(own_module()), std::string::npos) << said;
  if (GetParam().error) {
    EXPECT_NE(said.find(strerror(GetParam().error)), std::string::npos) << said;
  }
  EXPECT_EQ(vtest::open_fds(), fds);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, AboutBrokenTest,
    ::testing::Values(BrokenCase{"NoMemory", ENOMEM, nullptr},
                      BrokenCase{"NoMemfd", ENOSYS, nullptr},
                      BrokenCase{"NotALibrary", 0, "/dev/null"}),
    [](const auto &info) { return std::string(info.param.name); });

void click_ok(GtkWidget *dialog) {
  gtk_button_clicked(GTK_BUTTON(keyed(dialog, "about_exit")));
}

// A real click on the button: another client moves the pointer and clicks.
void click_ok_with_the_pointer(GtkWidget *dialog) {
  GdkRectangle r = on_screen(keyed(dialog, "about_exit"));
  std::string cmd = "xdotool mousemove --sync " +
                    std::to_string(r.x + r.width / 2) + " " +
                    std::to_string(r.y + r.height / 2) + " click 1";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

// What a window manager sends when the user closes the window.
void close_as_window_manager(GtkWidget *dialog) {
  GdkWindow *window = gtk_widget_get_window(dialog);
  Display *x = GDK_WINDOW_XDISPLAY(window);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = GDK_WINDOW_XID(window);
  e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = XInternAtom(x, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  ASSERT_NE(XSendEvent(x, e.xclient.window, False, NoEventMask, &e), 0);
  XFlush(x);
}

void destroy_window(GtkWidget *dialog) { gtk_widget_destroy(dialog); }

struct CloseCase {
  const char *name;
  void (*close)(GtkWidget *dialog);
};

void PrintTo(const CloseCase &c, std::ostream *os) { *os << c.name; }

class AboutCloseTest : public AboutTest,
                       public ::testing::WithParamInterface<CloseCase> {};

// Closing destroys the dialog, and the next about_box makes a new one, which
// closes the same way.
TEST_P(AboutCloseTest, ClosesAndOpensAgain) {
  add_player("alpha", "exit 1");
  ASSERT_TRUE(load());
  for (int round = 1; round <= 2; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    GtkWidget *dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    Watch watch(dialog);
    GetParam().close(dialog);
    ASSERT_TRUE(settle_until([&] { return watch.get() == nullptr; }))
        << "the dialog is still there";
    EXPECT_TRUE(plugin_windows().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AboutCloseTest,
    ::testing::Values(CloseCase{"OkClicked", click_ok},
                      CloseCase{"OkClickedWithThePointer",
                                click_ok_with_the_pointer},
                      CloseCase{"WindowManagerClose", close_as_window_manager},
                      CloseCase{"WindowDestroyed", destroy_window}),
    [](const auto &info) { return std::string(info.param.name); });

// Whether the part r of the image holds more than one colour.
bool painted(GdkPixbuf *shot, GdkRectangle r) {
  int channels = gdk_pixbuf_get_n_channels(shot);
  int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar *pixels = gdk_pixbuf_get_pixels(shot);
  std::set<std::vector<guchar>> colours;
  for (int y = r.y; y < r.y + r.height; y++)
    for (int x = r.x; x < r.x + r.width; x++) {
      const guchar *p = pixels + y * stride + x * channels;
      colours.insert(std::vector<guchar>(p, p + 3));
    }
  return colours.size() > 1;
}

// The dialog as the user sees it: the label's text and the button are drawn.
// The picture is kept beside the test program.
TEST_F(AboutTest, DrawsTheLabelAndTheButton) {
  add_player("alpha", "exit 1");
  add_player("beta", "exit 1");
  ASSERT_TRUE(load());
  GtkWidget *dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  GdkRectangle whole = on_screen(dialog);
  std::unique_ptr<GdkPixbuf, void (*)(gpointer)> picture(
      picture_of(dialog, whole.width, whole.height), g_object_unref);
  GdkPixbuf *shot = picture.get();
  ASSERT_NE(shot, nullptr);
  // Written aside and renamed, so that a reader never sees half a picture.
  std::string part =
      std::string(VELL_ABOUT_SCREENSHOT) + "." + std::to_string(getpid());
  GError *error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save(shot, part.c_str(), "png", &error, nullptr))
      << (error ? error->message : "");
  if (error) g_error_free(error);
  EXPECT_EQ(rename(part.c_str(), VELL_ABOUT_SCREENSHOT), 0);

  for (const char *key : {"label1", "about_exit"}) {
    SCOPED_TRACE(key);
    GtkAllocation a;
    gtk_widget_get_allocation(keyed(dialog, key), &a);
    ASSERT_GT(a.width, 1);
    ASSERT_GT(a.height, 1);
    EXPECT_TRUE(painted(shot, {a.x, a.y, a.width, a.height}));
  }
}

}  // namespace
