// vell-host claims: whether the plugin claims each file, with the title and
// length get_song_info gives it.
#include <stdio.h>

#include "host/commands/cli.h"
#include "host/commands/players_dir_check.h"
#include "host/commands/plugin_calls.h"
#include "host/commands/progress.h"
#include "host/common/report.h"
#include "host/outputs/cli_output.h"

namespace vellcli {
namespace {

// A length as get_song_info gives it: m:ss.t, or "-" for none.
std::string length_text(int ms) { return ms < 0 ? "-" : clock_of(ms); }

}  // namespace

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
    int length;
    std::string title = song_title(ip, path, &length);
    fprintf(report(), "%s\t%s\t%s\t%s\n", claimed ? "yes" : "no",
            shown(title).c_str(), length_text(length).c_str(),
            shown(file).c_str());
    // Nobody reads on: the other files' claims would be lost work.
    if (fflush(report()) != 0 || ferror(report()) || reader_gone())
      return exit_start_failed;
  }
  return exit_ok;
}

}  // namespace vellcli
