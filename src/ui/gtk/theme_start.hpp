#pragma once
// The popup starts on GTK's empty widget theme and loads the user's theme
// only once something needs it: the first input the window receives (a
// pointer over it can raise a tooltip, a key can move a focus ring), or the
// editor or the settings being opened. GTK parses its whole built-in theme
// (close to a fifth of a cold start here) before any window can be styled,
// and keeps the result; the month view needs none of it: the popup's own
// style sheets draw every part of it, so it looks the same either way. A
// popup opened to glance at a date and closed again never pays for it.
#include <gtk/gtk.h>

namespace pellor {

// The theme name GTK reads from the environment ahead of its settings.
inline constexpr const char* kThemeVariable = "GTK_THEME";
// GTK's own built-in theme without any rules.
inline constexpr const char* kEmptyTheme = "Empty";

// Before GTK is initialised: asks for the empty theme, unless the user
// forces a theme through the variable. True when it did.
bool begin_on_empty_theme();

// After GTK is initialised on `display` (when `begin_on_empty_theme` asked):
// the display's settings take the empty theme now, and the variable is
// removed again so that the user's theme is what loads later, and so that
// programs the popup starts do not inherit it.
void settle_empty_theme(GdkDisplay* display);

// Whether the user's theme still waits to be loaded.
bool theme_pending();

// Loads the user's theme with the first input event `window` receives. Does
// nothing once no theme is pending.
void load_theme_on_first_input(GtkWidget* window);

// Loads the user's theme now when it is pending.
void load_pending_theme();

}  // namespace pellor
