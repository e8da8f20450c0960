// vell-host about: the plugin's about dialog, until it is closed.
#include <gtk/gtk.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "host/commands/cli.h"
#include "host/commands/plugin_calls.h"
#include "host/common/interrupt.h"
#include "host/outputs/cli_output.h"

namespace vellcli {
namespace {

// The list is freed but not the windows: the pointers are borrowed, with no reference taken.
std::vector<GtkWindow *> toplevels() {
  std::vector<GtkWindow *> out;
  GList *all = gtk_window_list_toplevels();
  for (GList *l = all; l; l = l->next)
    out.push_back(static_cast<GtkWindow *>(l->data));
  g_list_free(all);
  return out;
}

void quit_on_destroy(GtkWidget *, gpointer) { gtk_main_quit(); }

// Ctrl-C can't end gtk_main by itself; look at the flag now and then.
gboolean quit_if_interrupted(gpointer) {
  // TRUE keeps the timer running; FALSE removes it.
  if (!interrupted()) return TRUE;
  gtk_main_quit();
  return FALSE;
}

}  // namespace

int about_command(const std::string &plugin, int *argc, char ***argv) {
  // Unlike gtk_init, this returns FALSE without a display instead of ending the process.
  if (!gtk_init_check(argc, argv)) {
    fprintf(stderr, "vell-host: can't open the display\n");
    return exit_unavailable;
  }
  OutputPlugin *out = install_output(make_null_sink(), false);
  InputPlugin *ip = load_or_complain(plugin, out);
  if (!ip) return exit_unavailable;
  catch_interrupts();

  // Taken before about() so that the loop below can tell the windows it made from those already
  // there.
  std::vector<GtkWindow *> before = toplevels();
  ip->about();
  int made = 0;
  for (GtkWindow *w : toplevels()) {
    if (std::find(before.begin(), before.end(), w) != before.end()) continue;
    // The first of the new windows to be destroyed ends the main loop, even if others are still
    // open.
    g_signal_connect(w, "destroy", G_CALLBACK(quit_on_destroy), nullptr);
    made++;
  }
  // With no window to close, gtk_main would run until Ctrl-C.
  if (made == 0) {
    fprintf(stderr, "vell-host: the plugin showed no window\n");
    return exit_failed;
  }
  // Ctrl-C is noticed within about 100 ms.
  g_timeout_add(100, quit_if_interrupted, nullptr);
  gtk_main();
  return interrupted() ? exit_interrupted : exit_ok;
}

}  // namespace vellcli
