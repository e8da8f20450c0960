// vell-host about, on a private X server.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/host/cli_runner.h"
#include "tests/support/fixture.h"

// After the test headers: Xlib's macros (None, Bool) would clash with them.
#include <X11/Xlib.h>

namespace {

// Asks the window to close, as a window manager does when the user closes
// it: a WM_DELETE_WINDOW message.
bool close_window(const std::string &id) {
  Display *x = XOpenDisplay(nullptr);
  if (!x) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = std::stoul(id);
  e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = XInternAtom(x, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(x, e.xclient.window, False, NoEventMask, &e) != 0;
  XCloseDisplay(x);
  return sent;
}

// Runs on the private X server that the test's launcher started.
class CliAbout : public vtest::PluginTest {
 protected:
  // The dialog's X window id, or "" if it doesn't appear in time.
  std::string find_dialog() {
    for (int i = 0; i < 200; i++) {
      std::string id = vtest::output_of(
          "xdotool search --name '^About Vell-Plugin$' 2>/dev/null");
      if (!id.empty()) return id.substr(0, id.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }
};

TEST_F(CliAbout, RunsUntilTheDialogIsClosed) {
  add_player("p1", "exit 1");
  pid_t cli = vtest::start_cli(vtest::with_test_plugin({"about"}), "cli.out",
                               "cli.err");
  std::string window = find_dialog();
  ASSERT_FALSE(window.empty()) << vtest::read_file("cli.err");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(vtest::process_alive(cli)) << "returned with the dialog open";
  EXPECT_TRUE(close_window(window));
  auto r =
      vtest::finish_cli(cli, "cli.out", "cli.err", std::chrono::seconds(10));
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CliAbout, InterruptEndsTheLoop) {
  pid_t cli = vtest::start_cli(vtest::with_test_plugin({"about"}), "cli.out",
                               "cli.err");
  ASSERT_FALSE(find_dialog().empty()) << vtest::read_file("cli.err");
  kill(cli, SIGINT);
  auto r =
      vtest::finish_cli(cli, "cli.out", "cli.err", std::chrono::seconds(10));
  EXPECT_EQ(r.status, 130) << r.err;
}

using CliAboutNoX = vtest::PluginTest;

TEST_F(CliAboutNoX, NoDisplay) {
  const char *d = getenv("DISPLAY");
  std::string old = d ? d : "";
  unsetenv("DISPLAY");
  auto r = vtest::run_cli(vtest::with_test_plugin({"about"}));
  if (!old.empty()) setenv("DISPLAY", old.c_str(), 1);
  EXPECT_EQ(r.status, 69);
  EXPECT_NE(r.err.find("display"), std::string::npos) << r.err;
}

}  // namespace
