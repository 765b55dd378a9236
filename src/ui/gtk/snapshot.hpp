#pragma once
// Pictures of the popup without a screen grabber: the widget's own render
// nodes, drawn by its window's renderer into a PNG file.
#include <filesystem>

#include "support/error.hpp"
#include "ui/gtk/gtk_handles.hpp"

namespace pellor {

// The widget must be shown and laid out (its window mapped).
Status save_widget_png(gtk::Widget& widget, const std::filesystem::path& file);

}  // namespace pellor
