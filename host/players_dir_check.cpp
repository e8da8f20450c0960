/*
 * Tells whether a directory gives the plugin a player, by running the plugin's scan with a
 * callback that stops at the first one found.
 */
#include "host/players_dir_check.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "players/table.h"

namespace vellcli {
namespace {

bool count_player(void *ctx, const char *, const char *,
                  scan_verdict verdict) noexcept {
  if (verdict != scan_player) return true;
  ++*static_cast<int *>(ctx);
  return false;  // one is enough
}

}  // namespace

std::string players_dir_problem(const std::string &dir) {
  int players = 0;
  std::string what = "the players directory " + dir;
  if (!scan_players(dir.c_str(), count_player, &players)) {
    // errno still holds the reason of the failed scan here.
    if (errno == ENOENT) return what + " is missing";
    return what + " can't be opened: " + strerror(errno);
  }
  // Entries the scan judges otherwise, such as non-regular files, don't count, so a directory with
  // files in it can end up here.
  if (players == 0) return what + " holds no players";
  return "";
}

void warn_if_no_players(const std::string &dir) {
  if (dir.empty()) return;
  std::string problem = players_dir_problem(dir);
  if (!problem.empty())
    fprintf(stderr, "vell-host: %s: no file can be claimed\n", problem.c_str());
}

}  // namespace vellcli
