#pragma once
// Hyprland's focus grab (hyprland_focus_grab_v1): while the card is shown,
// Hyprland keeps the keyboard on it and reports a click anywhere else,
// the empty desktop and the bar included, which move no keyboard focus
// there and so never reach the window's focus test. Where the compositor
// offers no such grab, nothing here does anything.
#include <gtk/gtk.h>

#include <functional>

namespace pellor {

class FocusGrab {
public:
    FocusGrab() = default;
    ~FocusGrab();
    FocusGrab(const FocusGrab&) = delete;
    FocusGrab& operator=(const FocusGrab&) = delete;

    // Whether the compositor of `window`'s display offers the grab (asked
    // once, on first use).
    bool available(GtkWindow* window);
    // Starts a grab on the window's surface, ending one still held;
    // `cleared` runs on the main loop when a click outside ends it.
    void start(GtkWindow* window, std::function<void()> cleared);
    // Ends the grab quietly.
    void stop();

private:
    struct State;
    State* state_ = nullptr;
};

}  // namespace pellor
