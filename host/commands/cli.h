// The vell-host program: drives the plugin from the command line the way
// the player host does.  Each command returns the process's exit status.
#pragma once

#include <string>
#include <vector>

#include "host/outputs/output_choice.h"

namespace vellcli {

enum Exit : int {
  exit_ok = 0,
  exit_failed = 1,         // play, players: a file not claimed (play: or
                           // silent); check-player: FAIL
  exit_start_failed = 2,   // play: a start failed, or the output did;
                           // claims, players: the reader has gone
  exit_not_claimed = 3,    // check-player: the player refused the file
  exit_usage = 64,         // bad command line
  exit_unavailable = 69,   // the plugin can't be loaded, no display
  exit_interrupted = 130,  // SIGINT, SIGTERM or SIGHUP
};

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
int check_player_command(const char *program, const char *file);
// dir: the players directory; files: the files whose claims to show.
int players_command(const std::string &dir,
                    const std::vector<std::string> &files);

}  // namespace vellcli
