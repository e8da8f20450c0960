// vell-host about, on a private X server.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/host/cli_runner.h"
#include "tests/support/fixture.h"

extern "C" char **environ;

namespace {

// Runs a command and returns its standard output.
std::string capture(const std::string &cmd) {
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

class CliAbout : public vtest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
#if defined(__SANITIZE_THREAD__)
    // pango hands fontconfig's results between GLib worker threads through
    // uninstrumented libraries, and ThreadSanitizer reports races inside
    // them; the command's own GTK code runs on the main thread only.
    GTEST_SKIP() << "GTK's font threads under ThreadSanitizer";
#endif
    if (const char *d = getenv("DISPLAY")) old_display_ = d;
    if (system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") !=
        0)
      GTEST_SKIP() << "needs Xvfb and xdotool";
    start_x();
  }
  void TearDown() override {
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
    if (old_display_.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", old_display_.c_str(), 1);
    PluginTest::TearDown();
  }

  // Xvfb picks a free display and tells us its number.
  void start_x() {
    Pipe p;
    ASSERT_TRUE(make_display_pipe(p));
    std::string fd = std::to_string(p.write);
    const char *argv[] = {"Xvfb",      "-displayfd", fd.c_str(),
                          "-nolisten", "tcp",        nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawnp(&xvfb_, "Xvfb", &fa, nullptr,
                           const_cast<char **>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&fa);
    close(p.write);
    char buf[32] = {};
    ssize_t n = read(p.read, buf, sizeof buf - 1);
    close(p.read);
    ASSERT_GT(n, 0) << "Xvfb gave no display";
    display_ = ":" + std::to_string(atoi(buf));
    setenv("DISPLAY", display_.c_str(), 1);
  }

  struct Pipe {
    int read = -1, write = -1;
  };
  static bool make_display_pipe(Pipe &p) {
    int fds[2];
    if (pipe(fds) != 0) return false;  // the write end must reach Xvfb
    p.read = fds[0];
    p.write = fds[1];
    return true;
  }

  // The dialog's X window id, or "" if it doesn't appear in time.
  std::string find_dialog() {
    for (int i = 0; i < 200; i++) {
      std::string id =
          capture("xdotool search --name '^About Vell-Plugin$' 2>/dev/null");
      if (!id.empty()) return id.substr(0, id.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  pid_t xvfb_ = -1;
  std::string display_;
  std::string old_display_;
};

TEST_F(CliAbout, RunsUntilTheDialogIsClosed) {
  add_player("p1", "exit 1");
  pid_t cli = vtest::start_cli(vtest::with_test_plugin({"about"}), "cli.out",
                               "cli.err");
  std::string window = find_dialog();
  ASSERT_FALSE(window.empty()) << vtest::read_file("cli.err");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(vtest::process_alive(cli)) << "returned with the dialog open";
  EXPECT_EQ(system(("xdotool windowclose " + window).c_str()), 0);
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
