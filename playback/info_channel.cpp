#include "playback/info_channel.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

namespace {

// A plain decimal number that fits an int: digits only, no sign, no space.
int number(const char *p, size_t n) noexcept {
  // INT_MAX, 2147483647, has ten digits. Ten digits can't overflow v, and the last check turns
  // 2147483648 into -1.
  if (n == 0 || n > 10) return -1;
  long long v = 0;
  for (size_t i = 0; i < n; i++) {
    if (p[i] < '0' || p[i] > '9') return -1;
    v = v * 10 + (p[i] - '0');
  }
  return v <= INT_MAX ? static_cast<int>(v) : -1;
}

// Text is anything but control bytes (a tab counts as text).
bool text(const char *p, size_t n) noexcept {
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// The value after "word " on the line, if the line is that word's.
bool value_of(const char *word, const char *p, size_t n, const char **v,
              size_t *vn) noexcept {
  size_t w = strlen(word);
  // n > w is tested first, so p[w] lies within the line; "title " passes with a value of length 0.
  if (n <= w || memcmp(p, word, w) != 0 || p[w] != ' ') return false;
  *v = p + w + 1;
  *vn = n - w - 1;
  return true;
}

// The names of the text fields, in the order of Tag.
const char *const tag_names[tag_count] = {"artist", "title", "album", "genre",
                                          "comment"};

}  // namespace

void InfoChannel::feed(const char *p, size_t n) noexcept {
  while (n > 0) {
    const char *nl = static_cast<const char *>(memchr(p, '\n', n));
    size_t k = nl ? static_cast<size_t>(nl - p) : n;
    if (!overlong_) {
      if (len_ + k <= max_line) {
        memcpy(buf_ + len_, p, k);
        len_ += k;
      } else {
        // With 1000 bytes held, a piece of 30 would pass 1024: the line is dropped up to its
        // newline, even across calls.
        overlong_ = true;
      }
    }
    if (!nl) return;
    if (!overlong_) line(buf_, len_);
    len_ = 0;
    overlong_ = false;
    p += k + 1;
    n -= k + 1;
  }
}

void InfoChannel::line(const char *p, size_t n) noexcept {
  if (n > 0 && p[n - 1] == '\r') n--;
  if (!text(p, n)) return;
  const char *v;
  size_t vn;
  if (value_of("length", p, n, &v, &vn)) {
    int ms = number(v, vn);
    if (ms > 0 && ms != length_ms_) {
      length_ms_ = ms;
      changed_ = true;
    }
  } else if (value_of("title", p, n, &v, &vn)) {
    if (vn == 0 || (strlen(title_) == vn && memcmp(title_, v, vn) == 0)) return;
    memcpy(title_, v, vn);  // vn < max_line: the word came first
    title_[vn] = '\0';
    changed_ = true;
  } else if (value_of("start", p, n, &v, &vn)) {
    int ms = number(v, vn);
    if (ms >= 0) start_ms_ = ms;
  } else if (value_of("tag", p, n, &v, &vn)) {
    tag_line(v, vn);
  } else if (n == 8 && memcmp(p, "seekable", 8) == 0) {
    seekable_ = true;
  } else if (n == 8 && memcmp(p, "songinfo", 8) == 0) {
    songinfo_ = true;
  }
}

// "NAME TEXT" of a tag line; TEXT may be empty ("NAME " or just "NAME").
void InfoChannel::tag_line(const char *p, size_t n) noexcept {
  const char *sp = static_cast<const char *>(memchr(p, ' ', n));
  size_t name = sp ? static_cast<size_t>(sp - p) : n;
  const char *v = sp ? sp + 1 : p + n;
  size_t vn = sp ? n - name - 1 : 0;
  auto is = [&](const char *word) {
    return strlen(word) == name && memcmp(p, word, name) == 0;
  };
  for (int t = 0; t < tag_count; t++)
    if (is(tag_names[t])) return set_text(tags_[t], v, vn);
  if (is("track")) return set_number(&track_, v, vn);
  if (is("year")) return set_number(&year_, v, vn);
}

void InfoChannel::set_text(char *field, const char *v, size_t n) noexcept {
  if (strlen(field) == n && memcmp(field, v, n) == 0) return;
  memcpy(field, v, n);  // n < max_line: the words came first
  field[n] = '\0';
  changed_ = true;
}

void InfoChannel::set_number(int *field, const char *v, size_t n) noexcept {
  int value = n == 0 ? -1 : number(v, n);
  if (n > 0 && value < 0) return;  // not a plain number: ignored
  if (value == *field) return;
  *field = value;
  changed_ = true;
}

bool InfoChannel::has_tags() const noexcept {
  for (const char *t : tags_)
    if (t[0]) return true;
  return track_ >= 0 || year_ >= 0;
}

bool InfoChannel::take_changed() noexcept {
  bool c = changed_;
  changed_ = false;
  return c;
}

bool read_info(int fd, InfoChannel &info, size_t limit) noexcept {
  char chunk[4096];
  while (limit > 0) {
    size_t want = limit < sizeof chunk ? limit : sizeof chunk;
    ssize_t n = read(fd, chunk, want);
    if (n > 0) {
      info.feed(chunk, static_cast<size_t>(n));
      limit -= static_cast<size_t>(n);
      continue;
    }
    // Nothing to read now, or a signal came first: the channel is still open, so a later call can
    // go on.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;
  }
  return true;
}
