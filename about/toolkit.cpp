#include "about/toolkit.h"

#include <dlfcn.h>
#include <stdio.h>

#include <new>
#include <string>

#include "about/embedded.h"
#include "about/in_memory.h"

namespace {

// The major version of the toolkit in the host, 0 when it has none.  GTK 3
// has the function (and the variable too), GTK 2 only the variable.
unsigned toolkit_major() {
  if (void *get = dlsym(RTLD_DEFAULT, "gtk_get_major_version"))
    return reinterpret_cast<unsigned (*)()>(get)();
  if (void *var = dlsym(RTLD_DEFAULT, "gtk_major_version"))
    return *static_cast<const unsigned *>(var);
  return 0;
}

about_show_fn no_dialog(const std::string &why) {
  no_about_dialog(why.c_str());
  return nullptr;
}

// The module comes from the plugin's own data, never from a file beside
// the plugin: the host loads every file of its plugin folders, and a module
// there would bring its toolkit into hosts of the other one.
about_show_fn load_module() {
  unsigned major = toolkit_major();
  if (major == 0) return no_dialog("the host has no GTK loaded");
  ModuleImage module = embedded_module(major);
  if (module.size == 0)
    return no_dialog("no module for GTK " + std::to_string(major));

  std::string error;
  void *handle = load_in_memory(module, &error);
  if (!handle) return no_dialog(error);
  if (void *show = dlsym(handle, VELL_ABOUT_SHOW))
    return reinterpret_cast<about_show_fn>(show);
  return no_dialog(std::string(module.name) + " has no " VELL_ABOUT_SHOW);
}

}  // namespace

void no_about_dialog(const char *why) noexcept {
  fprintf(stderr, "vell: no about dialog: %s\n", why);
}

about_show_fn about_module() noexcept {
  static const about_show_fn show = [] {
    try {
      return load_module();
    } catch (const std::bad_alloc &) {
      no_about_dialog("out of memory");
      return about_show_fn{};
    }
  }();
  return show;
}
