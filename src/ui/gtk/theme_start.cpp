#include "ui/gtk/theme_start.hpp"

#include <cstdlib>

namespace pellor {

namespace {

constexpr unsigned kLatestLoadMs = 1000;

struct PendingTheme {
    GdkDisplay* display = nullptr;  // set while the user's theme waits
    GdkFrameClock* clock = nullptr;
    gulong paint_handler = 0;
    guint load_source = 0;
    guint latest_source = 0;
};

PendingTheme& pending() {
    static PendingTheme p;
    return p;
}

void stop_waiting() {
    PendingTheme& p = pending();
    if (p.clock) {
        if (p.paint_handler) g_signal_handler_disconnect(p.clock, p.paint_handler);
        g_object_unref(p.clock);
    }
    p.clock = nullptr;
    p.paint_handler = 0;
    if (p.latest_source) g_source_remove(p.latest_source);
    p.latest_source = 0;
    if (p.load_source) g_source_remove(p.load_source);
    p.load_source = 0;
}

gboolean load_now(gpointer) {
    pending().load_source = 0;
    load_pending_theme();
    return G_SOURCE_REMOVE;
}

gboolean load_at_the_latest(gpointer) {
    pending().latest_source = 0;
    load_pending_theme();
    return G_SOURCE_REMOVE;
}

// Runs inside the frame; the theme is loaded from the main loop right after,
// so that the frame reaches the screen first.
void after_first_paint(GdkFrameClock* clock, gpointer) {
    PendingTheme& p = pending();
    if (p.paint_handler) g_signal_handler_disconnect(clock, p.paint_handler);
    p.paint_handler = 0;
    if (!p.load_source) p.load_source = g_idle_add_full(G_PRIORITY_DEFAULT, load_now, nullptr, nullptr);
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
    if (!p.display || p.clock || p.latest_source) return;
    if (GdkFrameClock* clock = window ? gtk_widget_get_frame_clock(window) : nullptr) {
        p.clock = GDK_FRAME_CLOCK(g_object_ref(clock));
        p.paint_handler = g_signal_connect(clock, "after-paint", G_CALLBACK(after_first_paint), nullptr);
    }
    p.latest_source = g_timeout_add(kLatestLoadMs, load_at_the_latest, nullptr);
}

void load_pending_theme() {
    PendingTheme& p = pending();
    GdkDisplay* display = p.display;
    if (!display) return;
    stop_waiting();
    p.display = nullptr;
    // The variable is gone, so GTK now reads the user's theme name from its
    // settings (or takes its default) and restyles every widget.
    g_object_notify(G_OBJECT(gtk_settings_get_for_display(display)), "gtk-theme-name");
}

}  // namespace pellor
