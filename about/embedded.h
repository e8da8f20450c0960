// The dialog's modules as the plugin carries them: their bytes are part of
// this library's own read-only data, so the plugin is the one file that a
// user copies into the host's plugin folder.
#pragma once

#include <stddef.h>

struct ModuleImage {
  const char *name;  // the module's file name, as it was built
  const unsigned char *bytes;
  size_t size;  // 0: no module
};

// The module built for this GTK major version; size 0 for any other.
ModuleImage embedded_module(unsigned major) noexcept;
