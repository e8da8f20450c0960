// Small wrappers for calling the input plugin from the commands.
#pragma once

#include <string>
#include <vector>

#include "plugin/host_records.h"

namespace vellcli {

// Loads the plugin with this output, or says why not on standard error.
InputPlugin *load_or_complain(const std::string &path, OutputPlugin *output);

// The plugin's slots take char *; this is a mutable copy of a path.
class SlotPath {
 public:
  explicit SlotPath(const std::string &s) : buf_(s.begin(), s.end()) {
    buf_.push_back('\0');
  }
  char *get() { return buf_.data(); }

 private:
  std::vector<char> buf_;
};

// The title get_song_info gives, which it allocated for us to free.
std::string song_title(InputPlugin *ip, SlotPath &path);
// Its title and its length in milliseconds (-1: not given).
std::string song_title(InputPlugin *ip, SlotPath &path, int *length);

}  // namespace vellcli
