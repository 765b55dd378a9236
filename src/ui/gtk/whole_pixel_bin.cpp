#include "ui/gtk/whole_pixel_bin.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace pellor {

namespace {

G_DECLARE_FINAL_TYPE(PellorWholePixelBin, pellor_whole_pixel_bin, PELLOR, WHOLE_PIXEL_BIN, GtkWidget)
struct _PellorWholePixelBin {
    GtkWidget parent;
    GtkWidget* child;
    double scale;
    VerticalAnchor anchor;
    GdkSurface* surface;  // the one whose scale is followed, while realized
    gulong scale_handler;
};

G_DEFINE_FINAL_TYPE(PellorWholePixelBin, pellor_whole_pixel_bin, GTK_TYPE_WIDGET)

PellorWholePixelBin* bin_of(GtkWidget* widget) { return reinterpret_cast<PellorWholePixelBin*>(widget); }

void bin_measure(GtkWidget* widget, GtkOrientation orientation, int for_size, int* minimum, int* natural,
                 int* minimum_baseline, int* natural_baseline) {
    auto* self = bin_of(widget);
    *minimum = *natural = 0;
    *minimum_baseline = *natural_baseline = -1;
    if (!self->child) return;
    gtk_widget_measure(self->child, orientation, for_size, minimum, natural, nullptr, nullptr);
    *minimum += whole_pixel_pad(*minimum, self->scale);
    *natural += whole_pixel_pad(*natural, self->scale);
}

// The child gets its own size in the anchored corner; the rest of the
// allocation is the transparent strip.
void bin_allocate(GtkWidget* widget, int width, int height, int) {
    auto* self = bin_of(widget);
    if (!self->child) return;
    int min = 0, nat = 0;
    gtk_widget_measure(self->child, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
    const int w = std::clamp(nat, std::min(min, width), width);
    gtk_widget_measure(self->child, GTK_ORIENTATION_VERTICAL, w, &min, &nat, nullptr, nullptr);
    const int h = std::clamp(nat, std::min(min, height), height);
    GtkAllocation a{width - w, self->anchor == VerticalAnchor::Bottom ? height - h : 0, w, h};
    gtk_widget_size_allocate(self->child, &a, -1);
}

#if GTK_CHECK_VERSION(4, 12, 0)
// The placement gives the scale of the output before anything is drawn; a
// fractional scale the compositor announces later (the output's scale
// changed while shown) replaces it. Whole scales need no strip, and GTK's
// first guess before the compositor's answer is one of them.
void surface_scale_changed(GdkSurface* surface, GParamSpec*, gpointer bin) {
    const double scale = gdk_surface_get_scale(surface);
    if (scale != std::floor(scale)) whole_pixel_bin_set_scale(GTK_WIDGET(bin), scale);
}
#endif

void bin_realize(GtkWidget* widget) {
    GTK_WIDGET_CLASS(pellor_whole_pixel_bin_parent_class)->realize(widget);
#if GTK_CHECK_VERSION(4, 12, 0)
    auto* self = bin_of(widget);
    GtkNative* native = gtk_widget_get_native(widget);
    self->surface = native ? gtk_native_get_surface(native) : nullptr;
    if (self->surface)
        self->scale_handler =
            g_signal_connect(self->surface, "notify::scale", G_CALLBACK(surface_scale_changed), widget);
#endif
}

void bin_unrealize(GtkWidget* widget) {
    auto* self = bin_of(widget);
    if (self->surface && self->scale_handler) g_signal_handler_disconnect(self->surface, self->scale_handler);
    self->surface = nullptr;
    self->scale_handler = 0;
    GTK_WIDGET_CLASS(pellor_whole_pixel_bin_parent_class)->unrealize(widget);
}

void bin_dispose(GObject* object) {
    auto* self = bin_of(GTK_WIDGET(object));
    g_clear_pointer(&self->child, gtk_widget_unparent);
    G_OBJECT_CLASS(pellor_whole_pixel_bin_parent_class)->dispose(object);
}

void pellor_whole_pixel_bin_class_init(PellorWholePixelBinClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = bin_dispose;
    GTK_WIDGET_CLASS(klass)->measure = bin_measure;
    GTK_WIDGET_CLASS(klass)->size_allocate = bin_allocate;
    GTK_WIDGET_CLASS(klass)->realize = bin_realize;
    GTK_WIDGET_CLASS(klass)->unrealize = bin_unrealize;
}

void pellor_whole_pixel_bin_init(PellorWholePixelBin* self) {
    self->scale = 1.0;
    self->anchor = VerticalAnchor::Top;
}

}  // namespace

bool is_whole_pixel_bin(GtkWidget* widget) {
    return widget && G_TYPE_CHECK_INSTANCE_TYPE(widget, pellor_whole_pixel_bin_get_type());
}

GtkWidget* whole_pixel_bin_new(GtkWidget* child) {
    auto* self = static_cast<PellorWholePixelBin*>(g_object_new(pellor_whole_pixel_bin_get_type(), nullptr));
    // Sized as the page is, up to the room the placement leaves.
    GtkWidget* scrolled = gtk_scrolled_window_new();
    auto* sw = GTK_SCROLLED_WINDOW(scrolled);
    gtk_scrolled_window_set_policy(sw, GTK_POLICY_NEVER, GTK_POLICY_NEVER);
    gtk_scrolled_window_set_propagate_natural_width(sw, true);
    gtk_scrolled_window_set_propagate_natural_height(sw, true);
    gtk_scrolled_window_set_child(sw, child);
    self->child = scrolled;
    gtk_widget_set_parent(scrolled, GTK_WIDGET(self));
    return GTK_WIDGET(self);
}

void whole_pixel_bin_set_max_height(GtkWidget* bin, int height) {
    auto* sw = GTK_SCROLLED_WINDOW(bin_of(bin)->child);
    if (gtk_scrolled_window_get_max_content_height(sw) == height) return;
    // A page that fits scrolls nothing and shows no scroll bar.
    gtk_scrolled_window_set_policy(sw, GTK_POLICY_NEVER, height < 0 ? GTK_POLICY_NEVER : GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_max_content_height(sw, height);
}

void whole_pixel_bin_set_scale(GtkWidget* bin, double scale) {
    // PELLOR_WHOLE_PIXEL_SURFACE=0 leaves the surface at the card's own size,
    // to check whether a compositor still needs the strip.
    static const bool off = [] {
        const char* v = std::getenv("PELLOR_WHOLE_PIXEL_SURFACE");
        return v && std::string_view(v) == "0";
    }();
    if (off) return;
    auto* self = bin_of(bin);
    if (self->scale == scale) return;
    self->scale = scale;
    gtk_widget_queue_resize(bin);
}

void whole_pixel_bin_set_anchor(GtkWidget* bin, VerticalAnchor anchor) {
    auto* self = bin_of(bin);
    if (self->anchor == anchor) return;
    self->anchor = anchor;
    gtk_widget_queue_allocate(bin);
}

double monitor_scale(GdkMonitor* monitor) {
    if (!monitor) return 1.0;
#if GTK_CHECK_VERSION(4, 14, 0)
    return gdk_monitor_get_scale(monitor);
#else
    return gdk_monitor_get_scale_factor(monitor);
#endif
}

}  // namespace pellor
