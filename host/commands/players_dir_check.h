// Whether the plugin's players directory gives it any player: a missing or
// empty directory makes the plugin refuse every file without a word.
#pragma once

#include <string>

namespace vellcli {

// "" when dir holds a player by the plugin's own scan that can be
// executed; else what is wrong: "the players directory DIR is missing",
// "... can't be opened: REASON", "... holds no players", or that none of
// its players is executable.
std::string players_dir_problem(const std::string &dir);

// Says on standard error, once, that no file can be claimed when dir (if
// not empty) is the reason.
void warn_if_no_players(const std::string &dir);

}  // namespace vellcli
