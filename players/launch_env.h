// The environments the plugin gives its children: the host's own, with a
// few entries of the plugin's in place of any inherited ones of the same
// names.  Any host thread, and the pump.
#pragma once

#include <string>
#include <vector>

// The names a player looks for.
constexpr char info_fd_var[] = "VELL_INFO_FD";
constexpr char start_ms_var[] = "VELL_START_MS";
constexpr char players_dir_var[] = "VELL_PLAYERS_DIR";

class ChildEnv {
 public:
  // own: "NAME=value" entries; inherited entries of those names are left
  // out, never passed on.  Throws only std::bad_alloc.
  explicit ChildEnv(std::vector<std::string> own);
  ChildEnv(const ChildEnv &) = delete;
  ChildEnv &operator=(const ChildEnv &) = delete;

  // For SpawnOptions::env; lives as long as this object.
  const char *const *get() const noexcept { return ptrs_.data(); }

 private:
  std::vector<std::string> own_;
  std::vector<const char *> ptrs_;
};

// A play launch's: where the player may say what it knows about the song
// and, for a start_ms above 0, where to start (0 or less: the variable is
// left out).
class LaunchEnv : public ChildEnv {
 public:
  LaunchEnv(int info_fd, int start_ms);
};

// A claim query's and a songInfo query's: VELL_PLAYERS_DIR names the
// directory the program is in ("." for a path without "/"), so that a
// player that asks its siblings asks the players of the directory the
// question comes from, and no other programs; VELL_INFO_FD the channel on
// which it may say what it can do (a claim) or what it knows of the song
// (songInfo).
class ClaimEnvironment : public ChildEnv {
 public:
  ClaimEnvironment(const char *program, int info_fd);
};
