/*
 * Builds a child's environment as a null-terminated pointer array: inherited entries first, minus
 * those whose name the plugin sets itself, then the plugin's own.
 */
#include "players/launch_env.h"

#include <string.h>

extern "C" char **environ;

namespace {

// Whether entry ("NAME=value") sets the name that own ("NAME=...") sets.
bool same_name(const char *entry, const std::string &own) noexcept {
  size_t n = own.find('=');
  // The "=" is compared too: "VELL_INFO_FD=5" replaces an inherited "VELL_INFO_FD=9" but leaves
  // "VELL_INFO_FDS=9" alone.
  return strncmp(entry, own.c_str(), n + 1) == 0;
}

std::string entry(const char *name, const std::string &value) {
  return std::string(name) + "=" + value;
}

std::vector<std::string> launch_entries(int info_fd, int start_ms) {
  std::vector<std::string> own{entry(info_fd_var, std::to_string(info_fd))};
  if (start_ms > 0)
    own.push_back(entry(start_ms_var, std::to_string(start_ms)));
  return own;
}

std::string program_dir(const char *program) {
  const char *slash = strrchr(program, '/');
  return slash ? std::string(program, static_cast<size_t>(slash - program))
               : std::string(".");
}

}  // namespace

ChildEnv::ChildEnv(std::vector<std::string> own) : own_(std::move(own)) {
  // environ itself can be null, as after clearenv().
  for (char **e = environ; e && *e; e++) {
    bool replaced = false;
    for (const std::string &s : own_) replaced = replaced || same_name(*e, s);
    // Borrowed, not copied: the string still belongs to the host's environment.
    if (!replaced) ptrs_.push_back(*e);
  }
  // These pointers lead into own_'s strings, so own_ must not change from here on.
  for (const std::string &s : own_) ptrs_.push_back(s.c_str());
  ptrs_.push_back(nullptr);
}

LaunchEnv::LaunchEnv(int info_fd, int start_ms)
    : ChildEnv(launch_entries(info_fd, start_ms)) {}

ClaimEnvironment::ClaimEnvironment(const char *program, int info_fd)
    : ChildEnv({entry(players_dir_var, program_dir(program)),
                entry(info_fd_var, std::to_string(info_fd))}) {}
