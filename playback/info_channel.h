// What a player says about its song on the info channel, a second pipe
// beside its PCM: short text lines, each ended by a newline.
//
//   length MS    the song lasts MS milliseconds
//   title TEXT   the song's title, as bytes of UTF-8
//   seekable     the player can start the song at an offset
//   start MS     this run of the player started MS milliseconds in
//   tag NAME TEXT  one of the song's tag fields (artist, title, album,
//                track, year, genre, comment); an empty TEXT: the field
//                is not known.  track and year are plain decimal.
//   songinfo     (in a claim query) the player answers songInfo queries
//
// Whatever else comes is ignored: unknown words, lines longer than
// max_line, numbers that aren't plain decimal or don't fit an int, lines
// with control bytes in them.  Nothing here allocates: a flood of any size
// costs a fixed buffer.
#pragma once

#include <stddef.h>

// The text fields of the tag lines.
enum class Tag { artist, title, album, genre, comment };
constexpr int tag_count = 5;

class InfoChannel {
 public:
  static constexpr size_t max_line = 1024;  // newline not counted

  // Takes the next bytes of the channel, in any pieces.
  void feed(const char *p, size_t n) noexcept;
  // Forgets what this run of the player said about itself (its start);
  // what it said about the song (length, title, seekable) stays.
  void new_run() noexcept { start_ms_ = -1; }

  int length_ms() const noexcept { return length_ms_; }  // -1: not said
  const char *title() const noexcept { return title_[0] ? title_ : nullptr; }
  bool seekable() const noexcept { return seekable_; }
  int start_ms() const noexcept { return start_ms_; }  // -1: not said
  // A tag field as told, nullptr when not told; track and year -1.
  const char *tag(Tag t) const noexcept {
    const char *s = tags_[static_cast<int>(t)];
    return s[0] ? s : nullptr;
  }
  int track() const noexcept { return track_; }
  int year() const noexcept { return year_; }
  // Whether any tag field is told.
  bool has_tags() const noexcept;
  // Whether the player said it answers songInfo queries.
  bool songinfo() const noexcept { return songinfo_; }
  // Whether the length, the title or a tag field has changed since the
  // last call.
  bool take_changed() noexcept;

 private:
  void line(const char *p, size_t n) noexcept;
  void tag_line(const char *p, size_t n) noexcept;
  void set_text(char *field, const char *v, size_t n) noexcept;
  void set_number(int *field, const char *v, size_t n) noexcept;

  char buf_[max_line];
  size_t len_ = 0;
  bool overlong_ = false;  // dropping the rest of a line that was too long
  int length_ms_ = -1;
  char title_[max_line] = {};
  bool seekable_ = false;
  int start_ms_ = -1;
  char tags_[tag_count][max_line] = {};
  int track_ = -1;
  int year_ = -1;
  bool songinfo_ = false;
  bool changed_ = false;
};

// The channel's read end, non-blocking, owned by the pump.  Reads at most
// limit bytes of what is there now into the channel's parser.  False once
// the channel has ended (every writer closed it, or it failed): then it is
// not worth reading again.
bool read_info(int fd, InfoChannel &info, size_t limit) noexcept;
