/* The floor for the popup's memory: a bare GTK 4 window with a title, a
 * row of weekday names and the 42 buttons of a month grid, and nothing else
 * (no store, no style sheet of ours). bench/memory.sh measures it beside the
 * popup under the same display. */
#include <gtk/gtk.h>

static void activate(GtkApplication *app, gpointer data) {
    (void)data;
    GtkWidget *window = gtk_application_window_new(app);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_append(GTK_BOX(box), gtk_label_new("December 2026"));
    GtkWidget *grid = gtk_grid_new();
    static const char *const days[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
    for (int c = 0; c < 7; ++c) gtk_grid_attach(GTK_GRID(grid), gtk_label_new(days[c]), c, 0, 1, 1);
    for (int i = 0; i < 42; ++i) {
        char text[4];
        g_snprintf(text, sizeof text, "%d", i % 31 + 1);
        gtk_grid_attach(GTK_GRID(grid), gtk_button_new_with_label(text), i % 7, 1 + i / 7, 1, 1);
    }
    gtk_box_append(GTK_BOX(box), grid);
    gtk_window_set_child(GTK_WINDOW(window), box);
    gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char **argv) {
    GtkApplication *app = gtk_application_new("org.pellor.BareWindow", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
    int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
