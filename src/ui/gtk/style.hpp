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

}  // namespace pellor
