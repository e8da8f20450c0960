// The vell-host program: drives the plugin from the command line the way
// the player host does.  Each command returns the process's exit status.
#pragma once

#include <string>
#include <vector>

#include "host/check/check_player.h"  // check_player_command
#include "host/common/exit.h"
#include "host/outputs/output_choice.h"

namespace vellcli {

struct PlayOptions {
  OutputChoice output;
  bool realtime = false;
  int start_s = 0;  // where each song starts, through the plugin's seek
  std::vector<std::string> files;
  // The plugin's players directory, to be named when it gives no player;
  // "": not known.
  std::string players_dir;
};

int play_command(const std::string &plugin, const PlayOptions &opts);
// players_dir: as PlayOptions::players_dir.
int claims_command(const std::string &plugin,
                   const std::vector<std::string> &files,
                   const std::string &players_dir);
int about_command(const std::string &plugin, int *argc, char ***argv);
// dir: the players directory; files: the files whose claims to show.
int players_command(const std::string &dir,
                    const std::vector<std::string> &files);

}  // namespace vellcli
