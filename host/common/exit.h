// vell-host's exit statuses, the same in each of its commands.
#pragma once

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

}  // namespace vellcli
