#pragma once
// The popup starts on GTK's empty widget theme and loads the user's theme
// right after its first frame. GTK parses its whole built-in theme (close to
// a fifth of a cold start here) before any window can be styled, while the
// month view needs none of it: the popup's own style sheets draw every part
// of it, so the first frame looks the same either way. What the theme adds
// (tooltips, check marks, drop-down lists) is only seen later.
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

// Loads the user's theme once `window` has drawn its first frame (or after a
// second at the latest, should no frame come). Does nothing when no theme
// is pending.
void load_theme_after_first_frame(GtkWidget* window);

// Loads the user's theme now when it is pending.
void load_pending_theme();

}  // namespace pellor
