// The plugin's only window: names the plugin and lists the players.  The
// label is made here; the dialog is built by the module for the host's
// toolkit.  Host thread; the host has initialised its toolkit.
#include <new>
#include <string>

#include "about/toolkit.h"
#include "players/table.h"
#include "plugin/vell.h"

namespace {

const char about_window_text[] =
    "Vell-Input Plugin\n"
    "Written by the Vell developers\n"
    "Contact: <vell-devel@lists.vell.invalid>\n"
    "\n"
    "Available players:\n";

// The header, then every player's program, one per line.
std::string label_text() {
  std::string text = about_window_text;
  const int count = players_counted();
  for (int i = 1; i < count; i++) {
    if (i > 1) text += '\n';
    text += players[i].program;
  }
  return text;
}

}  // namespace

void about_box() noexcept {
  about_show_fn show = about_module();
  if (!show) return;
  try {
    show(label_text().c_str());
  } catch (const std::bad_alloc &) {
    no_about_dialog("out of memory");
  }
}
