#include "about/in_memory.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

// The name the loader is to know the file by: its /proc name under the
// process's own pid.  A debugger or a profiler reads the loader's list of
// objects from outside and opens each name itself, where /proc/self would
// be its own process (and its descriptor N a pipe of its own, say).  Where
// that name does not reach the file (a /proc of another pid namespace), the
// process's own view of it.
std::string proc_name(int fd) {
  std::string tail = "/fd/" + std::to_string(fd);
  std::string own = "/proc/" + std::to_string(getpid()) + tail;
  struct stat by_name, file;
  if (stat(own.c_str(), &by_name) == 0 && fstat(fd, &file) == 0 &&
      by_name.st_dev == file.st_dev && by_name.st_ino == file.st_ino)
    return own;
  return "/proc/self" + tail;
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
  std::string path = proc_name(file.get());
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
