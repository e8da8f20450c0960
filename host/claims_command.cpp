// vell-host claims: whether the plugin claims each file, with its title.
#include <stdio.h>

#include "host/cli.h"
#include "host/cli_output.h"
#include "host/players_dir_check.h"
#include "host/plugin_calls.h"
#include "host/report.h"

namespace vellcli {

int claims_command(const std::string &plugin,
                   const std::vector<std::string> &files,
                   const std::string &players_dir) {
  OutputPlugin *out = install_output(make_null_sink(), false);
  InputPlugin *ip = load_or_complain(plugin, out);
  if (!ip) return exit_unavailable;
  warn_if_no_players(players_dir);
  for (const std::string &file : files) {
    SlotPath path(file);
    bool claimed = ip->is_our_file(path.get()) != 0;
    std::string title = song_title(ip, path);
    fprintf(report(), "%s\t%s\t%s\n", claimed ? "yes" : "no",
            shown(title).c_str(), shown(file).c_str());
    // Nobody reads on: the other files' claims would be lost work.
    if (fflush(report()) != 0 || ferror(report()) || reader_gone())
      return exit_start_failed;
  }
  return exit_ok;
}

}  // namespace vellcli
