#include "ui/gtk/theme_start.hpp"

#include <cstdlib>

#include "ui/gtk/gtk_handles.hpp"

namespace pellor {

namespace {

constexpr unsigned kLatestLoadMs = 1000;

struct PendingTheme {
    GdkDisplay* display = nullptr;  // set while the user's theme waits
    gtk::AfterFirstFrame after_frame;
};

PendingTheme& pending() {
    static PendingTheme p;
    return p;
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
        pending().display = display;
        // The built-in theme would have asked for the icon theme while being
        // parsed; asked now, GTK's worker thread loads it while the window
        // is built, not the first icon on the main thread.
        (void)gtk_icon_theme_get_for_display(display);
    }
    ::unsetenv(kThemeVariable);
}

bool theme_pending() { return pending().display != nullptr; }

void load_theme_after_first_frame(GtkWidget* window) {
    PendingTheme& p = pending();
    if (!p.display || p.after_frame.active()) return;
    p.after_frame.start(window, kLatestLoadMs, load_pending_theme);
}

void load_pending_theme() {
    PendingTheme& p = pending();
    GdkDisplay* display = p.display;
    if (!display) return;
    p.after_frame.cancel();
    p.display = nullptr;
    // The variable is gone, so GTK now reads the user's theme name from its
    // settings (or takes its default) and restyles every widget.
    g_object_notify(G_OBJECT(gtk_settings_get_for_display(display)), "gtk-theme-name");
}

}  // namespace pellor
