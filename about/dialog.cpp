// The about dialog, built with the toolkit the host runs.  This file is
// compiled once against GTK 2's headers and once against GTK 3's, each time
// into a module of its own; the few calls that differ between the two are
// gathered at the top, and the dialog is the same on both.  Host thread;
// the host has initialised the toolkit.
#include <gtk/gtk.h>

#include "about/module.h"

namespace {

GtkWidget *about_window;

constexpr guint vbox_border = 5;
constexpr guint action_area_border = 10;

#if GTK_CHECK_VERSION(3, 0, 0)

// GTK 3 has no GtkObject, no window policy and no public widget fields; a
// dialog's action area is still there, only deprecated.
void attach(GtkWidget *dialog, const char *key, GtkWidget *w) {
  g_object_set_data(G_OBJECT(dialog), key, w);
}
void connect(GtkWidget *w, const char *signal, GCallback f, gpointer data) {
  g_signal_connect(w, signal, f, data);
}
void connect_object(GtkWidget *w, const char *signal, GCallback f,
                    GtkWidget *object) {
  g_signal_connect_swapped(w, signal, f, object);
}
void fix_size(GtkWidget *dialog) {
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
}
GtkWidget *vbox_of(GtkWidget *dialog) {
  return gtk_dialog_get_content_area(GTK_DIALOG(dialog));
}
GtkWidget *action_area_of(GtkWidget *dialog) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gtk_dialog_get_action_area(GTK_DIALOG(dialog));
  G_GNUC_END_IGNORE_DEPRECATIONS
}
GtkWidget *new_hbox() { return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0); }
GdkWindow *window_of(GtkWidget *w) { return gtk_widget_get_window(w); }
// GTK 3 leaves a box's border width alone once it has been set.
void keep_borders_on_style_changes(GtkWidget *) {}

#else

void attach(GtkWidget *dialog, const char *key, GtkWidget *w) {
  gtk_object_set_data(GTK_OBJECT(dialog), key, w);
}
void connect(GtkWidget *w, const char *signal, GCallback f, gpointer data) {
  gtk_signal_connect(GTK_OBJECT(w), signal, f, data);
}
void connect_object(GtkWidget *w, const char *signal, GCallback f,
                    GtkWidget *object) {
  gtk_signal_connect_object(GTK_OBJECT(w), signal, f, GTK_OBJECT(object));
}
void fix_size(GtkWidget *dialog) {
  gtk_window_set_policy(GTK_WINDOW(dialog), FALSE, FALSE, FALSE);
}
GtkWidget *vbox_of(GtkWidget *dialog) { return GTK_DIALOG(dialog)->vbox; }
GtkWidget *action_area_of(GtkWidget *dialog) {
  return GTK_DIALOG(dialog)->action_area;
}
GtkWidget *new_hbox() { return gtk_hbox_new(FALSE, 0); }
GdkWindow *window_of(GtkWidget *w) { return w->window; }

// Whenever a dialog's style is set, when it is realized and when the theme
// changes, GTK 2 gives its box and action area the theme's borders.  This
// runs after that and puts ours back.
void keep_borders(GtkWidget *dialog, GtkStyle *, gpointer) {
  gtk_container_set_border_width(GTK_CONTAINER(vbox_of(dialog)), vbox_border);
  gtk_container_set_border_width(GTK_CONTAINER(action_area_of(dialog)),
                                 action_area_border);
}
void keep_borders_on_style_changes(GtkWidget *dialog) {
  connect(dialog, "style_set", G_CALLBACK(keep_borders), nullptr);
}

#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) void vell_about_show(
    const char *label_text) noexcept {
  if (about_window) {
    gdk_window_raise(window_of(about_window));
    return;
  }

  about_window = gtk_dialog_new();
  attach(about_window, "about_window", about_window);
  gtk_window_set_title(GTK_WINDOW(about_window), "About Vell-Plugin");
  fix_size(about_window);
  gtk_window_set_position(GTK_WINDOW(about_window), GTK_WIN_POS_MOUSE);
  connect(about_window, "destroy", G_CALLBACK(gtk_widget_destroyed),
          &about_window);
  keep_borders_on_style_changes(about_window);
  gtk_container_set_border_width(GTK_CONTAINER(about_window), 10);

  GtkWidget *dialog_vbox1 = vbox_of(about_window);
  attach(about_window, "dialog_vbox1", dialog_vbox1);
  gtk_widget_show(dialog_vbox1);
  gtk_container_set_border_width(GTK_CONTAINER(dialog_vbox1), vbox_border);

  GtkWidget *hbox1 = new_hbox();
  attach(about_window, "hbox1", hbox1);
  gtk_widget_show(hbox1);
  gtk_box_pack_start(GTK_BOX(dialog_vbox1), hbox1, TRUE, TRUE, 0);
  gtk_container_set_border_width(GTK_CONTAINER(hbox1), 5);

  gtk_widget_realize(about_window);

  GtkWidget *label1 = gtk_label_new(label_text);
  attach(about_window, "label1", label1);
  gtk_widget_show(label1);
  gtk_box_pack_start(GTK_BOX(hbox1), label1, TRUE, TRUE, 0);

  GtkWidget *dialog_action_area1 = action_area_of(about_window);
  attach(about_window, "dialog_action_area1", dialog_action_area1);
  gtk_widget_show(dialog_action_area1);
  gtk_container_set_border_width(GTK_CONTAINER(dialog_action_area1),
                                 action_area_border);

  GtkWidget *about_exit = gtk_button_new_with_label("Ok");
  connect_object(about_exit, "clicked", G_CALLBACK(gtk_widget_destroy),
                 about_window);
  attach(about_window, "about_exit", about_exit);
  gtk_widget_show(about_exit);
  gtk_box_pack_start(GTK_BOX(dialog_action_area1), about_exit, TRUE, TRUE, 0);

  gtk_widget_show(about_window);
}
