// vell-host's stand-ins for the player's title functions, which its own
// input plugins build their titles with: xmms_get_gentitle_format (the
// user's generic title format) and xmms_get_titlestring (a title from a
// format and a song's fields).  They are exported from the vell-host
// program itself, so that a plugin finds them in the process as it finds
// the player's.
#pragma once

#include <string>

namespace vellhost {

// The generic title format the stand-in hands out; "%p - %t" unless set.
// Set it before the plugin is loaded.
void set_title_format(const std::string &format);

}  // namespace vellhost
