/*
 * Wraps the gtk4-layer-shell calls so that callers need no build or platform checks of their own.
 * Control starts at init_for_window, which asks available() and then turns the window into a layer
 * surface. Each setter tests the window again and silently drops its value when it isn't one, so a
 * setter called before a successful init has no effect and isn't replayed later. The process
 * shares a cached support answer and a flag that limits the fallback message to one.
 */
#include "ui/gtk/layer_shell.hpp"

#include "support/logging.hpp"

#ifdef PELLOR_LAYER_SHELL
#include <gtk4-layer-shell.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif
#endif

namespace pellor::layer_shell {

namespace {

// The flag is shared by all reasons, so only the first one reported in the process reaches the
// debug log.
void say_plain_window_once(const char* why) {
    static bool said = false;
    if (said) return;
    said = true;
    logger_for("pellor_calendar::ui::layer_shell")->debug("the popup is a plain undecorated window: {}", why);
}

#ifdef PELLOR_LAYER_SHELL
GtkLayerShellEdge to_edge(Edge e) {
    switch (e) {
        case Edge::Top: return GTK_LAYER_SHELL_EDGE_TOP;
        case Edge::Right: return GTK_LAYER_SHELL_EDGE_RIGHT;
        case Edge::Bottom: return GTK_LAYER_SHELL_EDGE_BOTTOM;
        case Edge::Left: return GTK_LAYER_SHELL_EDGE_LEFT;
    }
    // Reached only by a value outside the enumerators; leaving out a default lets the compiler
    // warn when a new Edge has no case.
    return GTK_LAYER_SHELL_EDGE_TOP;
}

GtkLayerShellKeyboardMode to_mode(KeyboardMode m) {
    switch (m) {
        case KeyboardMode::None: return GTK_LAYER_SHELL_KEYBOARD_MODE_NONE;
        case KeyboardMode::Exclusive: return GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE;
        case KeyboardMode::OnDemand: return GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND;
    }
    return GTK_LAYER_SHELL_KEYBOARD_MODE_NONE;
}

// The library asks only a Wayland display (on X11 it warns instead).
bool on_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
    return false;
#endif
}

// The calls below act only on a window that really is a layer surface.
bool layer(GtkWindow* w) { return w && gtk_layer_is_layer_window(w); }
#endif

}  // namespace

bool available() {
#ifdef PELLOR_LAYER_SHELL
    // Both answers are computed on the first call and kept for the process. That call must come
    // after GTK has opened its display: with no default display yet, on_wayland() gives false and
    // the popup stays a plain window.
    static const bool wayland = on_wayland();
    static const bool supported = wayland && gtk_layer_is_supported();
    if (!wayland)
        say_plain_window_once("the display is not a Wayland one");
    else if (!supported)
        say_plain_window_once("the compositor offers no layer-shell protocol");
    return supported;
#else
    say_plain_window_once("built without gtk4-layer-shell");
    return false;
#endif
}

bool init_for_window(GtkWindow* window) {
    // available() runs before the null test, so the fallback reason is logged even for a null
    // window.
    if (!available() || !window) return false;
#ifdef PELLOR_LAYER_SHELL
    // A second call on the same window skips the init and still returns true.
    if (!gtk_layer_is_layer_window(window)) gtk_layer_init_for_window(window);
    return gtk_layer_is_layer_window(window);
#else
    return false;
#endif
}

// The parameter goes unused when the library is compiled out, hence the attribute here and on the
// setters.
bool is_layer_window([[maybe_unused]] GtkWindow* window) {
#ifdef PELLOR_LAYER_SHELL
    return layer(window);
#else
    return false;
#endif
}

void set_namespace([[maybe_unused]] GtkWindow* window, [[maybe_unused]] const char* name_space) {
#ifdef PELLOR_LAYER_SHELL
    if (layer(window)) gtk_layer_set_namespace(window, name_space);
#endif
}

void set_overlay_layer([[maybe_unused]] GtkWindow* window) {
#ifdef PELLOR_LAYER_SHELL
    if (layer(window)) gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
#endif
}

void set_anchor([[maybe_unused]] GtkWindow* window, [[maybe_unused]] Edge edge, [[maybe_unused]] bool anchored) {
#ifdef PELLOR_LAYER_SHELL
    if (layer(window)) gtk_layer_set_anchor(window, to_edge(edge), anchored);
#endif
}

void set_margin([[maybe_unused]] GtkWindow* window, [[maybe_unused]] Edge edge, [[maybe_unused]] int margin) {
#ifdef PELLOR_LAYER_SHELL
    if (layer(window)) gtk_layer_set_margin(window, to_edge(edge), margin);
#endif
}

void set_keyboard_mode([[maybe_unused]] GtkWindow* window, [[maybe_unused]] KeyboardMode mode) {
#ifdef PELLOR_LAYER_SHELL
    if (layer(window)) gtk_layer_set_keyboard_mode(window, to_mode(mode));
#endif
}

void set_exclusive_zone([[maybe_unused]] GtkWindow* window, [[maybe_unused]] int zone) {
#ifdef PELLOR_LAYER_SHELL
    if (layer(window)) gtk_layer_set_exclusive_zone(window, zone);
#endif
}

void set_monitor([[maybe_unused]] GtkWindow* window, [[maybe_unused]] GdkMonitor* monitor) {
#ifdef PELLOR_LAYER_SHELL
    if (layer(window)) gtk_layer_set_monitor(window, monitor);
#endif
}

}  // namespace pellor::layer_shell
