#include "ui/gtk/theme_start.hpp"

#include <cstdlib>

namespace pellor {

namespace {

// Set while the user's theme waits.
GdkDisplay* pending_display = nullptr;

gboolean on_input(GtkEventControllerLegacy*, GdkEvent* event, gpointer) {
    switch (gdk_event_get_event_type(event)) {
        case GDK_ENTER_NOTIFY:
        case GDK_MOTION_NOTIFY:
        case GDK_BUTTON_PRESS:
        case GDK_KEY_PRESS:
        case GDK_SCROLL:
        case GDK_TOUCH_BEGIN:
            // The restyle itself waits for the next frame, which this event's
            // own handling (a hover, a focus move) draws anyway.
            load_pending_theme();
            break;
        default:
            // Gaining the keyboard focus is no input of the user's.
            break;
    }
    return GDK_EVENT_PROPAGATE;
}

}  // namespace

bool begin_on_empty_theme() {
    const char* forced = std::getenv(kThemeVariable);
    if (forced && *forced) return false;
    return ::setenv(kThemeVariable, kEmptyTheme, 1) == 0;
}

void settle_empty_theme(GdkDisplay* display) {
    if (display) {
        // Settings made before now (by whoever) reload, so that the empty
        // theme is the one in place either way.
        g_object_notify(G_OBJECT(gtk_settings_get_for_display(display)), "gtk-theme-name");
        pending_display = display;
    }
    ::unsetenv(kThemeVariable);
}

bool theme_pending() { return pending_display != nullptr; }

void load_theme_on_first_input(GtkWidget* window) {
    if (!pending_display || !window) return;
    // Ahead of every other handler, so that whatever the event shows is
    // drawn with the theme.
    GtkEventController* input = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
    g_signal_connect(input, "event", G_CALLBACK(on_input), nullptr);
    gtk_widget_add_controller(window, input);
}

void load_pending_theme() {
    GdkDisplay* display = pending_display;
    if (!display) return;
    pending_display = nullptr;
    // The variable is gone, so GTK now reads the user's theme name from its
    // settings (or takes its default) and restyles every widget.
    g_object_notify(G_OBJECT(gtk_settings_get_for_display(display)), "gtk-theme-name");
    // The icon theme, which the theme's own images ask for anyway and a
    // remembered icon waits for: loaded on GTK's worker thread.
    (void)gtk_icon_theme_get_for_display(display);
}

}  // namespace pellor
