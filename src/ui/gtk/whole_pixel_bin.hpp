#pragma once
// The popup's surface, kept a whole number of device pixels wide and high at
// the scale of the output it is on: Hyprland 0.55 crashes on a layer
// surface whose size at a fractional scale is not whole (398 logical pixels
// at 1.25 are 497.5) once the client draws it through a viewport, as GTK
// 4.14 and later do. The card keeps its size; the few logical pixels added
// are a transparent strip on the sides away from the anchored corner.
#include <gtk/gtk.h>

#include "ui/gtk/placement.hpp"

namespace pellor {

// A widget holding `child` (which it owns from then on) in a scrolled
// window, sized as its child is sized, plus the strip.
GtkWidget* whole_pixel_bin_new(GtkWidget* child);
bool is_whole_pixel_bin(GtkWidget* widget);

// The scale the size must be whole at (1 makes the bin as its child), and
// the edge the card hangs from: the strip goes on the left and on the other
// vertical side. A change resizes the bin. The environment variable
// PELLOR_WHOLE_PIXEL_SURFACE=0 turns the strip off.
void whole_pixel_bin_set_scale(GtkWidget* bin, double scale);
void whole_pixel_bin_set_anchor(GtkWidget* bin, VerticalAnchor anchor);
// The most the card may be high on its monitor, a taller page scrolling;
// -1: as high as the page.
void whole_pixel_bin_set_max_height(GtkWidget* bin, int height);

// The scale GTK draws a monitor at: fractional from GTK 4.14 on, whole
// before (when GTK draws no fractional buffers either).
double monitor_scale(GdkMonitor* monitor);

}  // namespace pellor
