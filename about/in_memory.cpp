#include "about/in_memory.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "players/process.h"

namespace {

bool write_all(int fd, const unsigned char *bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void *load_in_memory(const ModuleImage &module, std::string *error) {
  // Close-on-exec: the players the plugin starts never see it.
  UniqueFd file(memfd_create(module.name, MFD_CLOEXEC));
  if (!file.valid() || !write_all(file.get(), module.bytes, module.size)) {
    *error = std::string("no in-memory file for ") + module.name + ": " +
             strerror(errno);
    return nullptr;
  }
  std::string path = "/proc/self/fd/" + std::to_string(file.get());
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char *why = dlerror();
    *error = std::string(module.name) + ": " + (why ? why : "can't be loaded");
    return nullptr;
  }
  // The loader knows the module by that name, and would take any later
  // load by the same name for this module.  While the file stays open no
  // other file gets its number; and debuggers and sanitizers can read the
  // module's symbols through it.
  file.release();
  return handle;
}
