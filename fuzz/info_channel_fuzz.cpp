// The info channel on any bytes, in any pieces: what it knows is only ever
// something a whole, well-formed line said, and the same however the bytes
// were cut.
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz/check.h"
#include "playback/info_channel.h"

namespace {

// Whether text could have come from a title or tag line: no control bytes
// but a tab, and short enough.
bool title_text(const char *t) {
  size_t n = strlen(t);
  if (n == 0 || n >= InfoChannel::max_line) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *bytes = reinterpret_cast<const char *>(data);
  InfoChannel whole, pieces;
  whole.feed(bytes, size);
  // The first byte picks where the pieces are cut.
  size_t step = size > 0 ? data[0] % 7 + 1 : 1;
  for (size_t i = 0; i < size; i += step)
    pieces.feed(bytes + i, size - i < step ? size - i : step);

  for (const InfoChannel *c : {&whole, &pieces}) {
    FUZZ_CHECK(c->length_ms() == -1 || c->length_ms() > 0);
    FUZZ_CHECK(c->start_ms() >= -1);
    FUZZ_CHECK(!c->title() || title_text(c->title()));
  }
  FUZZ_CHECK(whole.length_ms() == pieces.length_ms());
  FUZZ_CHECK(whole.start_ms() == pieces.start_ms());
  FUZZ_CHECK(whole.seekable() == pieces.seekable());
  FUZZ_CHECK((!whole.title() && !pieces.title()) ||
             (whole.title() && pieces.title() &&
              strcmp(whole.title(), pieces.title()) == 0));
  for (int t = 0; t < tag_count; t++) {
    const char *a = whole.tag(static_cast<Tag>(t));
    const char *b = pieces.tag(static_cast<Tag>(t));
    FUZZ_CHECK(!a || title_text(a));
    FUZZ_CHECK((!a && !b) || (a && b && strcmp(a, b) == 0));
  }
  FUZZ_CHECK(whole.track() == pieces.track() && whole.track() >= -1);
  FUZZ_CHECK(whole.year() == pieces.year() && whole.year() >= -1);
  FUZZ_CHECK(whole.songinfo() == pieces.songinfo());
  // What is known came from a line: without a newline nothing is.
  if (!memchr(bytes, '\n', size)) {
    FUZZ_CHECK(whole.length_ms() == -1 && !whole.title() && !whole.seekable() &&
               whole.start_ms() == -1 && !whole.has_tags() &&
               !whole.songinfo());
  }
  return 0;
}
