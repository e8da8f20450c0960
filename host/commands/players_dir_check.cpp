#include "host/commands/players_dir_check.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "host/common/report.h"
#include "players/table.h"

namespace vellcli {
namespace {

// Whether a directory gives the plugin a player that can be executed;
// until one is found, how many (as the table takes them) can't be, and the
// name of the first.
struct Count {
  int executable = 0;
  int not_executable = 0;
  std::string first;
};

bool count_player(void *ctx, const char *name, const char *path,
                  scan_verdict verdict) noexcept {
  auto &c = *static_cast<Count *>(ctx);
  if (verdict != scan_player) return true;
  if (access(path, X_OK) == 0) {
    c.executable++;
    return false;  // one is enough
  }
  try {
    if (c.first.empty()) c.first = name;
  } catch (...) {
  }
  return ++c.not_executable < max_players - 1;
}

}  // namespace

std::string players_dir_problem(const std::string &dir) {
  Count c;
  std::string what = "the players directory " + dir;
  if (!scan_players(dir.c_str(), count_player, &c)) {
    if (errno == ENOENT) return what + " is missing";
    return what + " can't be opened: " + strerror(errno);
  }
  if (c.executable > 0) return "";
  if (c.not_executable == 1)
    return what + " holds one player, " + shown(c.first) +
           ", and it is not executable (chmod +x)";
  if (c.not_executable > 1)
    return what + " holds no executable player (" + shown(c.first) + " and " +
           std::to_string(c.not_executable - 1) + " more are not executable)";
  return what + " holds no players";
}

void warn_if_no_players(const std::string &dir) {
  if (dir.empty()) return;
  std::string problem = players_dir_problem(dir);
  if (!problem.empty())
    fprintf(stderr, "vell-host: %s: no file can be claimed\n", problem.c_str());
}

}  // namespace vellcli
