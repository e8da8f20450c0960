#include "host/commands/title_format.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "plugin/host_records.h"

namespace vellhost {
namespace {

std::string generic_format = "%p - %t";

std::string number(int n) { return n > 0 ? std::to_string(n) : ""; }

std::string text(const char *s) { return s ? s : ""; }

// What a code of the format stands for, as the player's title formats
// know them; false for a letter that is no code.
bool field(char code, const TitleInput &in, std::string *value) {
  switch (code) {
    case 'p':
      *value = text(in.performer);
      return true;
    case 'a':
      *value = text(in.album_name);
      return true;
    case 't':
      *value = text(in.track_name);
      return true;
    case 'n':
      *value = number(in.track_number);
      return true;
    case 'y':
      *value = number(in.year);
      return true;
    case 'd':
      *value = text(in.date);
      return true;
    case 'g':
      *value = text(in.genre);
      return true;
    case 'c':
      *value = text(in.comment);
      return true;
    case 'f':
      *value = text(in.file_name);
      return true;
    case 'F':
      *value = text(in.file_path);
      return true;
    case 'e':
      *value = text(in.file_ext);
      return true;
  }
  return false;
}

}  // namespace

void set_title_format(const std::string &format) { generic_format = format; }

}  // namespace vellhost

// The user's generic title format: the host's own string, not to be freed.
extern "C" __attribute__((visibility("default"))) char *
xmms_get_gentitle_format(void) {
  return vellhost::generic_format.data();
}

// The title for the fields in input, in format fmt: each code replaced by
// its field (empty where the field is not known), "%%" by "%", anything
// else as it is.  Allocated with malloc, which is what the player's
// allocator gives; nullptr when none of the codes had a field to show, or
// for a record of another version.
extern "C" __attribute__((visibility("default"))) char *xmms_get_titlestring(
    char *fmt, TitleInput *input) {
  if (!fmt || !input || input->version != TITLE_INPUT_VERSION ||
      input->size < static_cast<int>(sizeof(TitleInput)))
    return nullptr;
  std::string out;
  bool any = false;
  for (const char *p = fmt; *p; p++) {
    std::string value;
    if (*p == '%' && p[1] == '%') {
      out += '%';
      p++;
    } else if (*p == '%' && p[1] && vellhost::field(p[1], *input, &value)) {
      any = any || !value.empty();
      out += value;
      p++;
    } else {
      out += *p;
    }
  }
  return any ? strdup(out.c_str()) : nullptr;
}
