// What a player says about its song on the info channel, a second pipe
// beside its PCM: short text lines, each ended by a newline.
//
//   length MS    the song lasts MS milliseconds
//   title TEXT   the song's title, as bytes of UTF-8
//   seekable     the player can start the song at an offset
//   start MS     this run of the player started MS milliseconds in
//
// Whatever else comes is ignored: unknown words, lines longer than
// max_line, numbers that aren't plain decimal or don't fit an int, lines
// with control bytes in them.  Nothing here allocates: a flood of any size
// costs a fixed buffer.
#pragma once

#include <stddef.h>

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
  // Whether the length or the title has changed since the last call.
  bool take_changed() noexcept;

 private:
  void line(const char *p, size_t n) noexcept;

  char buf_[max_line];
  size_t len_ = 0;
  bool overlong_ = false;  // dropping the rest of a line that was too long
  int length_ms_ = -1;
  char title_[max_line] = {};
  bool seekable_ = false;
  int start_ms_ = -1;
  bool changed_ = false;
};

// The channel's read end, non-blocking, owned by the pump.  Reads at most
// limit bytes of what is there now into the channel's parser.  False once
// the channel has ended (every writer closed it, or it failed): then it is
// not worth reading again.
bool read_info(int fd, InfoChannel &info, size_t limit) noexcept;
