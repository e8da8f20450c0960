#include "players/launch_env.h"

#include <string.h>

extern "C" char **environ;

namespace {

bool named(const char *entry, const char *name) noexcept {
  size_t n = strlen(name);
  return strncmp(entry, name, n) == 0 && entry[n] == '=';
}

}  // namespace

LaunchEnv::LaunchEnv(int info_fd, int start_ms) {
  own_.push_back(std::string(info_fd_var) + "=" + std::to_string(info_fd));
  if (start_ms > 0)
    own_.push_back(std::string(start_ms_var) + "=" + std::to_string(start_ms));
  for (char **e = environ; e && *e; e++)
    if (!named(*e, info_fd_var) && !named(*e, start_ms_var))
      ptrs_.push_back(*e);
  for (std::string &s : own_) ptrs_.push_back(s.data());
  ptrs_.push_back(nullptr);
}
