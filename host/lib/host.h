// host/lib: the installed host library, vellhost: this loader, the tests'
// recording output, the model of the player host's ALSA output.
//
// Our stand-in for the player host: loads an input plugin the way the
// player does and serves the slots the host fills in.
#pragma once

#include <functional>
#include <string>

#include "plugin/host_records.h"

namespace vellhost {

// What the host does when the plugin calls the slots it filled in.  Called
// from the plugin's threads; set them before playback starts.
struct HostHooks {
  std::function<void(int time, int fmt, int nch, int length, const void *data)>
      add_vis_pcm;
  std::function<void(const char *title, int length, int rate, int freq,
                     int nch)>
      set_info;
};
void set_hooks(HostHooks hooks);

// dlopen(RTLD_NOW) the plugin at path, take its record from
// get_iplugin_info, fill add_vis_pcm, set_info and output, and call init.
// Returns nullptr with a message in *error when the plugin can't be loaded.
InputPlugin *load_plugin(const std::string &path, OutputPlugin *output,
                         std::string *error);

// How often the plugin has called xmms_usleep.
long usleep_calls();

}  // namespace vellhost
