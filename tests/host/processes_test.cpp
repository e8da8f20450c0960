// vell-host in the processes that developers and sandboxes put around a
// host: under valgrind, and behind a seccomp filter that refuses a process
// sharing memory.  Claims are answered, songs play, nothing is cached as a
// refusal that no player gave.
#include <stdlib.h>

#include "tests/host/cli_runner.h"
#include "tests/support/fixture.h"

namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const char *const sanitized =
    "valgrind can't run a program built with a sanitizer";
#else
const char *const sanitized = nullptr;
#endif

class AroundTheHost : public vtest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    add_player("pcm",
               "case \"$1\" in\n"
               "isOurFile) case \"$2\" in *.pcm) exit 0;; esac; exit 1;;\n"
               "play) head -c 44100 /dev/zero;;\n"
               "esac");
    vtest::write_file("a.pcm", "one\n");
    vtest::write_file("b.pcm", "two two\n");
    // gzip's magic: a type of its own, which no claim covers.
    vtest::write_file("notes.dat",
                      std::string("\x1f\x8b\x08\0\0\0\0\0\0\3", 10));
  }
  // Claims, a song played whole, under the wrapper.
  void expect_host_works(const std::vector<std::string> &wrapper,
                         const std::vector<std::string> &env = {}) {
    auto r = vtest::run_cli_under(
        wrapper,
        vtest::with_test_plugin(
            {"claims", "a.pcm", "b.pcm", "notes.dat", "a.pcm"}),
        env, 120s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "yes\ta\t-\ta.pcm\n"
              "yes\tb\t-\tb.pcm\n"
              "no\tnotes\t-\tnotes.dat\n"
              "yes\ta\t-\ta.pcm\n")
        << r.err;
    r = vtest::run_cli_under(
        wrapper,
        vtest::with_test_plugin({"play", "--output", "wav:out.wav", "a.pcm"}),
        env, 120s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vtest::read_wav("out.wav").frames, 11025) << r.err;
  }
};

// valgrind runs the vfork-like start of a child in a copy of memory: the
// host must not wait for a word that only that copy sets.
TEST_F(AroundTheHost, WorksUnderValgrind) {
  if (sanitized) GTEST_SKIP() << sanitized;
  ASSERT_FALSE(vtest::output_of("command -v valgrind").empty())
      << "no valgrind; tools/setup.sh installs it";
  expect_host_works({"valgrind", "-q", "--error-exitcode=99"});
}

// A sandbox that refuses the keeper: children start the plain way.
// LeakSanitizer stops the process to look for leaks with just such a
// clone, so it can't run behind the filter.
TEST_F(AroundTheHost, WorksBehindAFilterThatRefusesTheKeeper) {
  const char *asan = getenv("ASAN_OPTIONS");
  std::string options = asan && *asan ? std::string(asan) + ":" : "";
  expect_host_works({VELL_NO_SHARED_CLONE},
                    {"ASAN_OPTIONS=" + options + "detect_leaks=0"});
}

}  // namespace
