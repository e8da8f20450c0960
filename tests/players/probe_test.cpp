// The file type probe: the type key made of the `file` tool's answer, and
// how the tool is run.
#include "players/probe.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "tests/support/fixture.h"

namespace {

const std::string long_mime(200, 'm');

struct KeyCase {
  const char *name;
  std::string output;
  bool mime;
  const char *key;  // nullptr: no key
};

class TypeKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TypeKeyTest, FromToolOutput) {
  const KeyCase &c = GetParam();
  char *key = type_key_from_output(c.output.data(),
                                   static_cast<long>(c.output.size()), c.mime);
  if (c.key) {
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key, c.key);
  } else {
    EXPECT_EQ(key, nullptr) << key;
  }
  free(key);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, TypeKeyTest,
    ::testing::Values(
        KeyCase{"mime_first_line", "audio/x-flac; charset=binary\nmore\n", true,
                "audio/x-flac; charset=binary"},
        KeyCase{"mime_long_line_whole", long_mime + "\n", true,
                long_mime.c_str()},
        KeyCase{"words_cut_at_13", "Ogg data, Vorbis audio, stereo, 44100 Hz\n",
                false, "Ogg data, Vor"},
        KeyCase{"words_13_whole", "ASCII text, w\n", false, "ASCII text, w"},
        KeyCase{"words_short_whole", "empty\n", false, "empty"},
        KeyCase{"words_multibyte_cut_at_byte", "Ünïcödé téxt here\n", false,
                "\xc3\x9cn\xc3\xaf"
                "c\xc3\xb6"
                "d\xc3\xa9 t"},
        KeyCase{"data_is_no_key", "data\n", false, nullptr},
        KeyCase{"data_is_no_key_in_mime_mode", "data\n", true, nullptr},
        KeyCase{"octet_stream_is_no_key",
                "application/octet-stream; charset=binary\n", true, nullptr},
        KeyCase{"octet_stream_alone_is_no_key", "application/octet-stream",
                true, nullptr},
        KeyCase{"octet_stream_prefix_is_a_key", "application/octet-streamer\n",
                true, "application/octet-streamer"},
        KeyCase{"octet_stream_in_words_is_a_key", "application/octet-stream\n",
                false, "application/o"},
        KeyCase{"data_without_newline", "data", false, nullptr},
        KeyCase{"data_prefix_is_a_key", "data and more text\n", false,
                "data and more"},
        KeyCase{"nothing_is_no_key", "", false, nullptr},
        KeyCase{"empty_line_is_empty_key", "\n", true, ""},
        KeyCase{"no_newline", "text/plain", true, "text/plain"}),
    [](const auto &info) { return std::string(info.param.name); });

// Through the plugin: one player that refuses everything and logs what it
// is asked, so that a type-cache hit shows as a query that did not run.
class ProbeTest : public vtest::PluginTest {
 protected:
  void SetUp() override {
    vtest::PluginTest::SetUp();
    add_player("p", "echo \"$2\" >> queries.log\nexit 1");
  }
  // A file without extension whose content is what the fake tool prints.
  std::string file(const std::string &name, const std::string &content) {
    vtest::write_file(path(name), content);
    return path(name);
  }
  int ask(std::string p) { return ip->is_our_file(p.data()); }
  int queries() {
    std::istringstream in(vtest::read_file("queries.log"));
    int n = 0;
    for (std::string l; std::getline(in, l);) n++;
    return n;
  }
};

TEST_F(ProbeTest, MimeModeAsksForMimeTypesAndTestsOnce) {
  fake_file_tool(0);
  ASSERT_TRUE(load());
  EXPECT_TRUE(file_tool_calls().empty());  // not at init
  std::string a = file("a", "text/plain\n"), b = file("b", "text/html\n");
  ask(a);
  ask(b);
  EXPECT_EQ(file_tool_calls(), (std::vector<std::string>{
                                   "-i /dev/zero", "-biL " + a, "-biL " + b}));
  EXPECT_EQ(queries(), 2);
}

TEST_F(ProbeTest, WordsModeWithoutMimeSupport) {
  fake_file_tool(1);
  ASSERT_TRUE(load());
  std::string a = file("a", "ASCII text, with very long lines\n");
  std::string b = file("b", "ASCII text, with CRLF line terminators\n");
  std::string c = file("c", "ASCII text, \n");
  ask(a);
  ask(b);  // the same first 13 bytes: the refusal is remembered
  ask(c);
  EXPECT_EQ(file_tool_calls(),
            (std::vector<std::string>{"-i /dev/zero", "-bL " + a, "-bL " + b,
                                      "-bL " + c}));
  EXPECT_EQ(queries(), 2);
}

// "data" and silence give no key, so nothing is remembered and the
// players are asked every time.
TEST_F(ProbeTest, NoKeyIsNeverCached) {
  fake_file_tool(0);
  ASSERT_TRUE(load());
  std::string d = file("d", "data\n"), e = file("e", "");
  for (int i = 0; i < 2; i++) {
    ask(d);
    ask(e);
  }
  EXPECT_EQ(queries(), 4);
}

// A missing tool gives no key; the MIME test, which can't run it either,
// decides nothing.
TEST_F(ProbeTest, MissingToolGivesNoKey) {
  ASSERT_TRUE(load());
  mkdir("bin", 0755);
  const char *old = getenv("PATH");
  std::string saved = old ? old : "";
  setenv("PATH", path("bin").c_str(), 1);
  std::string a = file("a", "text\n");
  ask(a);
  ask(a);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(queries(), 2);
}

// The real tool: two text files share their type key, a WAV file has
// another.
TEST_F(ProbeTest, RealFileTool) {
  ASSERT_TRUE(load());
  std::string t1 = file("t1", "hello there\n"), t2 = file("t2", "more text\n");
  std::string wav = file("w", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) +
                                  std::string("\x10\0\0\0\1\0\2\0", 8) +
                                  std::string(20, '\0'));
  ask(t1);
  ask(t2);
  ask(wav);
  EXPECT_EQ(queries(), 2);
}

// A MIME test whose shell could not run the tool decides nothing: the
// shell out of processes (dash: "Cannot fork", status 2), a loader that
// failed (127).  That probe gives no key; the next one tests again.
class MimeTestCouldNotRun : public ProbeTest,
                            public ::testing::WithParamInterface<int> {};

TEST_P(MimeTestCouldNotRun, DecidesNothing) {
  vtest::write_file("fail", "");
  fake_file_tool(0);  // then made to fail while "fail" exists
  vtest::write_file("bin/file",
                    "#!/bin/sh\n"
                    "echo \"$*\" >> '" +
                        dir_ +
                        "/file.log'\n"
                        "if [ \"$1\" = -i ]; then\n"
                        "  [ -e '" +
                        dir_ + "/fail' ] && exit " +
                        std::to_string(GetParam()) +
                        "\n"
                        "  exit 0\n"
                        "fi\n"
                        "for last; do :; done\n"
                        "head -n 1 \"$last\"\n",
                    0755);
  ASSERT_TRUE(load());
  std::string a = file("a", "text/a\n"), b = file("b", "text/b\n");
  ask(a);
  unlink("fail");
  ask(b);
  EXPECT_EQ(
      file_tool_calls(),
      (std::vector<std::string>{"-i /dev/zero", "-i /dev/zero", "-biL " + b}));
  EXPECT_EQ(queries(), 2);
}

INSTANTIATE_TEST_SUITE_P(Statuses, MimeTestCouldNotRun,
                         ::testing::Values(2, 127));

// The real tool, its MIME test run while the host's standard output can't
// be written: the mode is the one a host with a working output gets.
struct HostOutput {
  const char *name;
  void (*spoil)();  // makes descriptor 1 unwritable
};

const HostOutput unwritable_outputs[] = {
    {"Closed", [] { close(1); }},
    {"BrokenPipe",
     [] {
       int p[2];
       if (pipe(p) != 0) return;
       close(p[0]);
       dup2(p[1], 1);
       close(p[1]);
     }},
};

void PrintTo(const HostOutput &h, std::ostream *os) { *os << h.name; }

class UnwritableHostOutput : public ProbeTest,
                             public ::testing::WithParamInterface<HostOutput> {
};

TEST_P(UnwritableHostOutput, SameModeAsAWritableOne) {
  std::string tool = vtest::output_of("command -v file");
  ASSERT_FALSE(tool.empty()) << "no file tool";
  tool.erase(tool.find_last_not_of('\n') + 1);
  fake_file_tool(0);  // then made the real one, with a log
  vtest::write_file("bin/file",
                    "#!/bin/sh\n"
                    "echo \"$*\" >> '" +
                        dir_ +
                        "/file.log'\n"
                        "exec " +
                        tool + " \"$@\"\n",
                    0755);
  ASSERT_TRUE(load());
  std::string a = file("a", "hello\n");
  fflush(stdout);
  int saved = dup(1);
  ASSERT_GE(saved, 0);
  GetParam().spoil();
  ask(a);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(file_tool_calls(),
            (std::vector<std::string>{"-i /dev/zero", "-biL " + a}));
}

INSTANTIATE_TEST_SUITE_P(Outputs, UnwritableHostOutput,
                         ::testing::ValuesIn(unwritable_outputs),
                         [](const auto &info) { return info.param.name; });

}  // namespace
