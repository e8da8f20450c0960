/*
 * Prints playback progress either as one terminal line redrawn in place or as plain lines. Live
 * drawing goes through update(), which skips a time whose tenth is already shown, so whatever
 * changes the line's text resets shown_tenths_ first. line_open_ tells the other methods whether a
 * live line must be cleared or ended before they print.
 */
#include "host/commands/progress.h"

namespace vellcli {

// Cuts to tenths without rounding: 83456 ms is 834 tenths and gives 1:23.4.
std::string clock_of(int ms) {
  int tenths = ms / 100;
  char buf[32];
  snprintf(buf, sizeof buf, "%d:%02d.%d", tenths / 600, tenths / 10 % 60,
           tenths % 10);
  return buf;
}

void Progress::start(const std::string &title, const std::string &file) {
  title_ = title;
  file_ = file;
  shown_tenths_ = -1;
  length_ms_ = -1;
  if (live_) {
    update(0);
  } else {
    fprintf(to_, "playing: %s (%s)\n", title_.c_str(), file_.c_str());
  }
}

void Progress::named(const std::string &title, int length_ms) {
  if (!title.empty()) title_ = title;
  length_ms_ = length_ms;
  if (live_) {
    int ms = shown_tenths_ * 100;
    shown_tenths_ = -1;
    // Before the first update shown_tenths_ is -1, so ms is -100 here and the line is drawn at 0.
    update(ms < 0 ? 0 : ms);
    return;
  }
  fprintf(to_, "named: %s (%s)", title_.c_str(), file_.c_str());
  if (length_ms_ >= 0) fprintf(to_, ", %s", clock_of(length_ms_).c_str());
  fputc('\n', to_);
  fflush(to_);
}

void Progress::update(int ms) {
  int tenths = ms / 100;
  if (!live_ || tenths == shown_tenths_) return;
  shown_tenths_ = tenths;
  fprintf(to_, "\r\033[Kplaying: %s (%s)  %s", title_.c_str(), file_.c_str(),
          clock_of(ms).c_str());
  if (length_ms_ >= 0) fprintf(to_, " / %s", clock_of(length_ms_).c_str());
  fflush(to_);
  line_open_ = true;
}

void Progress::done(double seconds) {
  if (line_open_) fputs("\r\033[K", to_);
  line_open_ = false;
  fprintf(to_, "done: %s, %.2f s\n", title_.c_str(), seconds);
  fflush(to_);
}

void Progress::note(const std::string &message) {
  if (!line_open_) {
    fprintf(to_, "%s\n", message.c_str());
    fflush(to_);
    return;
  }
  fprintf(to_, "\r\033[K%s\n", message.c_str());
  int ms = shown_tenths_ * 100;
  shown_tenths_ = -1;
  update(ms < 0 ? 0 : ms);
}

void Progress::abandon() {
  if (line_open_) fputc('\n', to_);
  line_open_ = false;
}

}  // namespace vellcli
