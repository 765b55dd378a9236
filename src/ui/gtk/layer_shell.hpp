#pragma once
// Every layer-shell call of the popup, in one place. Built with
// gtk4-layer-shell it turns the window into a layer surface (when the
// compositor offers the protocol); without it the window stays a plain
// undecorated window and these calls do nothing.
#include <gtk/gtk.h>

namespace pellor::layer_shell {

enum class Edge { Top, Right, Bottom, Left };
enum class KeyboardMode { None, Exclusive, OnDemand };

// Whether layer-shell calls take effect in this process: the library was
// built in and the compositor speaks the protocol.
bool available();

// Makes the window a layer surface (once; before it is first shown). False
// when the window stays a normal one.
bool init_for_window(GtkWindow* window);
bool is_layer_window(GtkWindow* window);

void set_namespace(GtkWindow* window, const char* name_space);
void set_overlay_layer(GtkWindow* window);
void set_anchor(GtkWindow* window, Edge edge, bool anchored);
void set_margin(GtkWindow* window, Edge edge, int margin);
void set_keyboard_mode(GtkWindow* window, KeyboardMode mode);
void set_exclusive_zone(GtkWindow* window, int zone);
// The output the surface appears on.
void set_monitor(GtkWindow* window, GdkMonitor* monitor);

}  // namespace pellor::layer_shell
