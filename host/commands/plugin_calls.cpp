/*
 * Wraps calls into the input plugin so that its C-style results reach the commands as C++ strings
 * and messages on standard error.
 */
#include "host/commands/plugin_calls.h"

#include <stdio.h>
#include <stdlib.h>

#include "host/lib/host.h"

namespace vellcli {

InputPlugin *load_or_complain(const std::string &path, OutputPlugin *output) {
  std::string error;
  InputPlugin *ip = vellhost::load_plugin(path, output, &error);
  if (!ip)
    fprintf(stderr, "vell-host: can't load the plugin: %s\n", error.c_str());
  return ip;
}

std::string song_title(InputPlugin *ip, SlotPath &path) {
  int length;
  return song_title(ip, path, &length);
}

std::string song_title(InputPlugin *ip, SlotPath &path, int *length) {
  char *title = nullptr;
  *length = -1;
  ip->get_song_info(path.get(), &title, length);
  // A plugin that gives no title yields an empty string, and freeing the null pointer does
  // nothing.
  std::string s = title ? title : "";
  free(title);
  return s;
}

}  // namespace vellcli
