// The environment of a play launch: the host's own, plus where the player
// may say what it knows about the song and, for a start past the beginning,
// where to start.  Any host thread, and the pump.
#pragma once

#include <string>
#include <vector>

// The names a player looks for.
constexpr char info_fd_var[] = "VELL_INFO_FD";
constexpr char start_ms_var[] = "VELL_START_MS";

class LaunchEnv {
 public:
  // A start_ms of 0 or less names no offset: the variable is left out.
  // Inherited values of both names are replaced, never passed on.  Throws
  // only std::bad_alloc.
  LaunchEnv(int info_fd, int start_ms);
  LaunchEnv(const LaunchEnv &) = delete;
  LaunchEnv &operator=(const LaunchEnv &) = delete;

  char *const *get() noexcept { return ptrs_.data(); }

 private:
  std::vector<std::string> own_;
  std::vector<char *> ptrs_;
};
