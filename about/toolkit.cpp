#include "about/toolkit.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>
#include <string>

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

// Where this library's file is, links resolved, so that a link to an
// installed plugin finds the installed modules; "" if unknown.  Never a
// path relative to the working directory.
std::string own_path() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void *>(&toolkit_major), &info) ||
      !info.dli_fname)
    return "";
  char *real = realpath(info.dli_fname, nullptr);
  if (!real) return "";
  std::string path(real);
  free(real);
  return path;
}

// The modules' folder relative to the plugin's: as installed, and in the
// build tree.  Never the plugin's own folder: the host would take a module
// there for a plugin and load it, toolkit and all.
const char *const module_dirs[] = {VELL_MODULE_DIR_INSTALLED,
                                   VELL_MODULE_DIR_BUILT};

about_show_fn no_dialog(const std::string &why) {
  fprintf(stderr, "vell: no about dialog: %s\n", why.c_str());
  return nullptr;
}

about_show_fn load_module() {
  unsigned major = toolkit_major();
  if (major == 0) return no_dialog("the host has no GTK loaded");
  if (major != 2 && major != 3)
    return no_dialog("no module for GTK " + std::to_string(major));

  std::string plugin = own_path();
  if (plugin.empty()) return no_dialog("can't tell where the plugin is");
  std::string name = "about-gtk" + std::to_string(major) + ".so";
  std::string dir = plugin.substr(0, plugin.rfind('/') + 1);
  for (const char *sub : module_dirs) {
    std::string module = dir + sub + "/" + name;
    if (access(module.c_str(), F_OK) != 0) continue;
    void *handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char *error = dlerror();
      return no_dialog(error ? error : "can't load " + module);
    }
    if (void *show = dlsym(handle, VELL_ABOUT_SHOW))
      return reinterpret_cast<about_show_fn>(show);
    dlclose(handle);
    return no_dialog(module + " has no " VELL_ABOUT_SHOW);
  }
  return no_dialog(name + " is in neither " + VELL_MODULE_DIR_INSTALLED +
                   " nor " + VELL_MODULE_DIR_BUILT + " beside " + plugin);
}

}  // namespace

about_show_fn about_module() noexcept {
  static const about_show_fn show = [] {
    try {
      return load_module();
    } catch (const std::bad_alloc &) {
      return about_show_fn{};
    }
  }();
  return show;
}
