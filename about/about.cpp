// The plugin's only window: names the plugin and lists the players.
// Host thread; the host has initialised the toolkit.
#include <gtk/gtk.h>

#include "players/table.h"
#include "plugin/vell.h"

namespace {

GtkWidget *about_window;

constexpr guint vbox_border = 5;
constexpr guint action_area_border = 10;

const char about_window_text[] =
    "Vell-Input Plugin\n"
    "Written by the Vell developers\n"
    "Contact: <vell-devel@lists.vell.invalid>\n"
    "\n"
    "Available players:\n";

// The header, then every player's program, one per line.
GString *label_text() {
  GString *text = g_string_new(about_window_text);
  for (int i = 1; i < numPlayers; i++) {
    if (i > 1) g_string_append_c(text, '\n');
    g_string_append(text, players[i].program);
  }
  return text;
}

// Whenever a dialog's style is set, when it is realized and when the theme
// changes, the toolkit gives its box and action area the theme's borders.
// This runs after that and puts ours back.
void keep_borders(GtkWidget *dialog, GtkStyle *, gpointer) {
  gtk_container_set_border_width(GTK_CONTAINER(GTK_DIALOG(dialog)->vbox),
                                 vbox_border);
  gtk_container_set_border_width(GTK_CONTAINER(GTK_DIALOG(dialog)->action_area),
                                 action_area_border);
}

}  // namespace

void about_box() noexcept {
  if (about_window) {
    gdk_window_raise(about_window->window);
    return;
  }

  about_window = gtk_dialog_new();
  gtk_object_set_data(GTK_OBJECT(about_window), "about_window", about_window);
  gtk_window_set_title(GTK_WINDOW(about_window), "About Vell-Plugin");
  gtk_window_set_policy(GTK_WINDOW(about_window), FALSE, FALSE, FALSE);
  gtk_window_set_position(GTK_WINDOW(about_window), GTK_WIN_POS_MOUSE);
  gtk_signal_connect(GTK_OBJECT(about_window), "destroy",
                     GTK_SIGNAL_FUNC(gtk_widget_destroyed), &about_window);
  gtk_signal_connect(GTK_OBJECT(about_window), "style_set",
                     GTK_SIGNAL_FUNC(keep_borders), nullptr);
  gtk_container_set_border_width(GTK_CONTAINER(about_window), 10);

  GtkWidget *dialog_vbox1 = GTK_DIALOG(about_window)->vbox;
  gtk_object_set_data(GTK_OBJECT(about_window), "dialog_vbox1", dialog_vbox1);
  gtk_widget_show(dialog_vbox1);
  gtk_container_set_border_width(GTK_CONTAINER(dialog_vbox1), vbox_border);

  GtkWidget *hbox1 = gtk_hbox_new(FALSE, 0);
  gtk_object_set_data(GTK_OBJECT(about_window), "hbox1", hbox1);
  gtk_widget_show(hbox1);
  gtk_box_pack_start(GTK_BOX(dialog_vbox1), hbox1, TRUE, TRUE, 0);
  gtk_container_set_border_width(GTK_CONTAINER(hbox1), 5);

  gtk_widget_realize(about_window);

  GString *text = label_text();
  GtkWidget *label1 = gtk_label_new(text->str);
  g_string_free(text, TRUE);
  gtk_object_set_data(GTK_OBJECT(about_window), "label1", label1);
  gtk_widget_show(label1);
  gtk_box_pack_start(GTK_BOX(hbox1), label1, TRUE, TRUE, 0);

  GtkWidget *dialog_action_area1 = GTK_DIALOG(about_window)->action_area;
  gtk_object_set_data(GTK_OBJECT(about_window), "dialog_action_area1",
                      dialog_action_area1);
  gtk_widget_show(dialog_action_area1);
  gtk_container_set_border_width(GTK_CONTAINER(dialog_action_area1),
                                 action_area_border);

  GtkWidget *about_exit = gtk_button_new_with_label("Ok");
  gtk_signal_connect_object(GTK_OBJECT(about_exit), "clicked",
                            GTK_SIGNAL_FUNC(gtk_widget_destroy),
                            GTK_OBJECT(about_window));
  gtk_object_set_data(GTK_OBJECT(about_window), "about_exit", about_exit);
  gtk_widget_show(about_exit);
  gtk_box_pack_start(GTK_BOX(dialog_action_area1), about_exit, TRUE, TRUE, 0);

  gtk_widget_show(about_window);
}
