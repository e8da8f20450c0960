/*
 * Shows a song's progress on to_: one line redrawn in place when live, else plain start and end
 * lines.
 */
#include "host/progress.h"

namespace vellcli {

void Progress::start(const std::string &title, const std::string &file) {
  title_ = title;
  file_ = file;
  // Unequal to 0, so the update(0) below draws even if the last song stopped there.
  shown_tenths_ = -1;
  if (live_) {
    update(0);
  } else {
    fprintf(to_, "playing: %s (%s)\n", title_.c_str(), file_.c_str());
  }
}

void Progress::update(int ms) {
  int tenths = ms / 100;
  if (!live_ || tenths == shown_tenths_) return;
  shown_tenths_ = tenths;
  // 83456 ms is 834 tenths, shown as 1:23.4.
  fprintf(to_, "\r\033[Kplaying: %s (%s)  %d:%02d.%d", title_.c_str(),
          file_.c_str(), tenths / 600, tenths / 10 % 60, tenths % 10);
  fflush(to_);
  line_open_ = true;
}

void Progress::done(double seconds) {
  if (line_open_) fputs("\r\033[K", to_);
  line_open_ = false;
  fprintf(to_, "done: %s, %.2f s\n", title_.c_str(), seconds);
  fflush(to_);
}

void Progress::abandon() {
  // Leaves the last time visible; later output starts below it.
  if (line_open_) fputc('\n', to_);
  line_open_ = false;
}

}  // namespace vellcli
