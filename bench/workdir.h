// The benchmarks' working directories and plugin copies (workdir.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "plugin/host_records.h"

namespace vbench {

// The benchmark's programs, built beside it.
std::string program(const std::string &name);
// Puts the directory holding the `file` stand-in first on PATH.
void use_file_standin();

// (name in players/, program to copy there)
using Players = std::vector<std::pair<std::string, std::string>>;

// A private directory holding players/, the directory the benchmark copy of
// the plugin scans, and the current directory while it lives (the players'
// paths are relative to it).
class Workdir {
 public:
  explicit Workdir(const Players &players);
  // With a copy of every file of the folder players_from as its players.
  explicit Workdir(const char *players_from);
  ~Workdir();
  Workdir(const Workdir &) = delete;
  Workdir &operator=(const Workdir &) = delete;

  // Loads a fresh copy of the plugin (fresh caches) and calls init.
  InputPlugin *load(const std::string &plugin, OutputPlugin *output);
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  std::string old_cwd_;
  int copies_ = 0;
};

}  // namespace vbench
