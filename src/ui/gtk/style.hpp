#pragma once
// Loads the popup's style sheets and the generated font rule into the
// default display.
#include <string_view>

#include "config/paths.hpp"
#include "config/theme.hpp"

namespace pellor {

// The shipped base style sheet (data/style.css), compiled in.
std::string_view builtin_style_sheet();

// Applies the plan to the default display; does nothing without one. The
// providers of the previous run are removed first, so repeated shows do not
// pile up style providers. When the plan lacks the base style sheet (not
// installed, as in a build tree), the compiled-in copy stands in for it.
void apply_style(const StylePlan& plan);
// plan_style(paths), then apply_style.
void apply_style(const AppPaths& paths);

// Gives the day list's calendar marks their colours (a sheet made by
// calendar_colors_css, whose colours are checked). Loaded again only when
// the sheet changes; never installed while it is empty, so a popup with
// only the Local calendar keeps exactly the theme's style.
void apply_calendar_colors(std::string_view css);

}  // namespace pellor
