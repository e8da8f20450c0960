// What the play command shows on standard error while a playlist plays:
// on a terminal, one live line per file with the elapsed time; otherwise
// plain lines, one when a file starts and one when it is done.
#pragma once

#include <stdio.h>

#include <string>

namespace vellcli {

// A time in milliseconds as m:ss.t.
std::string clock_of(int ms);

class Progress {
 public:
  Progress(FILE *to, bool live) : to_(to), live_(live) {}

  void start(const std::string &title, const std::string &file);
  // What the file's player said of it: its title (empty: none) and length
  // (-1: none).  From then on the length is shown beside the time.
  void named(const std::string &title, int length_ms);
  // Elapsed time of the current file, as the plugin reports it.
  void update(int ms);
  void done(double seconds);
  // Ends the live line, if any, so that a message can follow.
  void abandon();
  // A message in the middle of a song: on a terminal it takes the live
  // line's place, which is drawn again below it.
  void note(const std::string &message);

 private:
  FILE *to_;
  bool live_;
  bool line_open_ = false;
  int shown_tenths_ = -1;
  int length_ms_ = -1;
  std::string title_;
  std::string file_;
};

}  // namespace vellcli
