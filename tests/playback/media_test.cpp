// Real media through a real decoder: what reaches the output is exactly the
// decoder's own decode.
#include <stdio.h>

#include <string>

#include "tests/playback/playback_fixture.h"

namespace {

using vtest::PlaybackTest;

// Makes a FLAC file with sox, plays it through a shell player that runs flac, and compares the
// recorded output with ffmpeg's decode of the same file.
int run(const std::string &cmd) { return system(cmd.c_str()); }

TEST_F(PlaybackTest, FlacThroughTheDecoder) {
  ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 tone.flac synth 1.5 sine 440 "
                "sine 660 vol 0.5"),
            0);
  // The script claims names ending in .flac and, for play, becomes flac writing headerless signed
  // 16-bit little-endian samples, the layout ffmpeg is asked for below.
  add_player("flac",
             "exec </dev/null\n"
             "case $1 in\n"
             "isOurFile) case $2 in *.flac) exit 0;; esac; exit 1;;\n"
             "play) exec flac -d -c -s --force-raw-format --endian=little "
             "--sign=signed -- \"$2\";;\n"
             "esac\nexit 2");
  ASSERT_TRUE(load());
  std::string song = path("tone.flac");
  ASSERT_EQ(ip->is_our_file(song.data()), 1);
  play(song);
  ASSERT_TRUE(wait_end());
  std::string expected = vtest::output_of(
      "ffmpeg -v error -nostdin -i tone.flac -f s16le -ar 44100 -ac 2 -");
  // 1.5 s of 4-byte frames is 264600 bytes; without this check two empty decodes would match.
  EXPECT_EQ(expected.size(), 1.5 * 44100 * 4);
  EXPECT_TRUE(out.written_bytes() == expected)
      << out.written_bytes().size() << " bytes";
}

}  // namespace
