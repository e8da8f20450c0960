#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "playback/info_channel.h"
#include "plugin/vell.h"

char *title_from_path(const char *path) noexcept {
  const char *slash = strrchr(path, '/');
  char *title = strdup(slash ? slash + 1 : path);
  if (title) {
    // The directory part is gone already, so only the name's dots count.
    if (char *dot = strrchr(title, '.')) *dot = '\0';
  }
  return title;
}

namespace {

// The length of the UTF-8 sequence at p (n bytes left), 0 when none starts
// there: no overlong forms, no surrogates, nothing past U+10FFFF.
size_t utf8_sequence(const unsigned char *p, size_t n) noexcept {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
  if (len == 0 || c > 0xf4 || len > n) return 0;
  for (size_t i = 1; i < len; i++)
    if ((p[i] & 0xc0) != 0x80) return 0;
  if (c == 0xe0 && p[1] < 0xa0) return 0;   // overlong
  if (c == 0xed && p[1] >= 0xa0) return 0;  // a surrogate
  if (c == 0xf0 && p[1] < 0x90) return 0;   // overlong
  if (c == 0xf4 && p[1] >= 0x90) return 0;  // past U+10FFFF
  return len;
}

// Whether the character at p (a whole sequence of k bytes) is a control
// character: C0, DEL or C1.
bool control(const unsigned char *p, size_t k) noexcept {
  if (k == 1) return p[0] < 0x20 || p[0] == 0x7f;
  return k == 2 && p[0] == 0xc2 && p[1] < 0xa0;
}

// s as a title may show it: valid UTF-8 as it is, anything else read as
// Latin-1; every control character (a tab, a newline, C1) a space.
std::string title_text(const char *s) {
  size_t n = strlen(s);
  std::string utf8;
  if (valid_utf8(s, n)) {
    utf8.assign(s, n);
  } else {
    for (size_t i = 0; i < n; i++) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else {
        utf8 += static_cast<char>(0xc0 | c >> 6);
        utf8 += static_cast<char>(0x80 | (c & 0x3f));
      }
    }
  }
  std::string out;
  const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    size_t k = utf8_sequence(p + i, utf8.size() - i);
    if (control(p + i, k))
      out += ' ';
    else
      out.append(utf8, i, k);
    i += k;
  }
  return out;
}

// A title for the host, or nullptr: an empty text makes none.
char *host_copy(const std::string &s) noexcept {
  return s.empty() ? nullptr : strdup(s.c_str());
}

// The tag field as a title may show it; "" when not told.
std::string field(const InfoChannel &said, Tag t) {
  const char *v = said.tag(t);
  return v ? title_text(v) : std::string();
}

char *nullable(std::string &s) { return s.empty() ? nullptr : s.data(); }

// Through the host's own function, in the user's format.  nullptr when the
// host has no such function or builds no title.
char *host_title(const char *path, const InfoChannel &said,
                 const HostTitleFunctions &host) {
  if (!host.titlestring || !host.gentitle_format) return nullptr;
  std::string performer = field(said, Tag::artist);
  std::string album = field(said, Tag::album);
  std::string track = field(said, Tag::title);
  std::string genre = field(said, Tag::genre);
  std::string comment = field(said, Tag::comment);
  const char *slash = strrchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  std::string dir(path, slash ? static_cast<size_t>(slash - path) + 1 : 0);
  const char *dot = strrchr(name.c_str(), '.');
  std::string ext = dot ? dot + 1 : "";

  TitleInput input{};
  input.size = sizeof input;
  input.version = TITLE_INPUT_VERSION;
  input.performer = nullable(performer);
  input.album_name = nullable(album);
  input.track_name = nullable(track);
  input.track_number = said.track() > 0 ? said.track() : 0;
  input.year = said.year() > 0 ? said.year() : 0;
  input.genre = nullable(genre);
  input.comment = nullable(comment);
  input.file_name = name.data();
  input.file_ext = dot ? ext.c_str() : nullptr;
  input.file_path = dir.data();
  char *format = host.gentitle_format();
  if (!format) return nullptr;
  char *built = host.titlestring(format, &input);
  if (!built) return nullptr;
  std::string text;
  try {
    text = title_text(built);
  } catch (...) {
    host.free(built);
    throw;
  }
  host.free(built);
  return host_copy(text);
}

// "Artist - Title", or "Title", from the tag fields; nullptr without a
// title field.
char *tag_title(const InfoChannel &said) {
  std::string title = field(said, Tag::title);
  if (title.empty()) return nullptr;
  std::string artist = field(said, Tag::artist);
  return host_copy(artist.empty() ? title : artist + " - " + title);
}

}  // namespace

bool valid_utf8(const char *s, size_t n) noexcept {
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  for (size_t i = 0; i < n;) {
    size_t k = utf8_sequence(p + i, n - i);
    if (k == 0) return false;
    i += k;
  }
  return true;
}

HostTitleFunctions host_title_functions() noexcept {
  HostTitleFunctions f;
  f.titlestring = reinterpret_cast<host_titlestring_fn>(
      dlsym(RTLD_DEFAULT, "xmms_get_titlestring"));
  f.gentitle_format = reinterpret_cast<host_gentitle_format_fn>(
      dlsym(RTLD_DEFAULT, "xmms_get_gentitle_format"));
  // The host's title is a GLib string, to be freed with g_free.  The plugin
  // links no GLib: it takes the host's g_free where the process has one;
  // else plain free, which is what g_free comes down to (GLib allocates
  // with malloc unless told otherwise, and since 2.46 always does).
  f.free = reinterpret_cast<void (*)(void *)>(dlsym(RTLD_DEFAULT, "g_free"));
  if (!f.free) f.free = free;
  return f;
}

char *song_title(const char *path, const InfoChannel &said,
                 const HostTitleFunctions &host) noexcept {
  try {
    char *title = said.has_tags() ? host_title(path, said, host) : nullptr;
    if (!title && said.title()) title = host_copy(title_text(said.title()));
    if (!title) title = tag_title(said);
    if (title) return title;
  } catch (const std::bad_alloc &) {
    // No room for the told title: the file's name will do.
  }
  return title_from_path(path);
}

char *song_title(const char *path, const InfoChannel &said) noexcept {
  return song_title(path, said, host_title_functions());
}
