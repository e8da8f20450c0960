// song_title on whatever a player says: the title is never empty, always
// valid UTF-8 and holds no control character, with the host's title
// function or without it, whatever that function builds.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/check.h"
#include "playback/info_channel.h"
#include "plugin/vell.h"

namespace {

std::string built;  // what the stand-in host function builds

char *format() { return const_cast<char *>("%p - %t"); }
char *titlestring(char *, TitleInput *in) {
  FUZZ_CHECK(in->size == sizeof(TitleInput));
  std::string s = built;
  if (in->performer) s += in->performer;
  if (in->track_name) s += in->track_name;
  return s.empty() ? nullptr : strdup(s.c_str());
}

// Valid UTF-8 (as the plugin's own check has it) without C0, DEL or C1.
bool showable(const char *t) {
  size_t n = strlen(t);
  if (!valid_utf8(t, n)) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == 0xc2 && i + 1 < n && static_cast<unsigned char>(t[i + 1]) < 0xa0)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The first line is what the host's function adds of its own; the rest
  // is the channel.
  const char *bytes = reinterpret_cast<const char *>(data);
  const char *nl = static_cast<const char *>(memchr(bytes, '\n', size));
  size_t head = nl ? static_cast<size_t>(nl - bytes) : 0;
  built.assign(bytes, strnlen(bytes, head));
  InfoChannel said;
  said.feed(bytes + (nl ? head + 1 : 0), size - (nl ? head + 1 : 0));

  HostTitleFunctions host;
  host.titlestring = titlestring;
  host.gentitle_format = format;
  host.free = free;
  for (const HostTitleFunctions &h : {host, HostTitleFunctions{}}) {
    char *t = song_title("/music/song.flac", said, h);
    if (!t) continue;  // out of memory
    FUZZ_CHECK(t[0] != '\0');
    FUZZ_CHECK(showable(t));
    free(t);
  }
  return 0;
}
