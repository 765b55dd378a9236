/*
 * Records a widget through its parent into a render node, has the window's renderer turn the node
 * into a texture and saves that as a PNG. A widget not yet laid out, an empty drawing and a failed
 * write end in separate io errors.
 */
#include "ui/gtk/snapshot.hpp"

#include <gtk/gtk.h>

namespace pellor {

Status save_widget_png(gtk::Widget& widget, const std::filesystem::path& file) {
    GtkWidget* w = widget.gobj();
    GtkWidget* parent = gtk_widget_get_parent(w);
    GtkNative* native = gtk_widget_get_native(w);
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    if (!parent || !renderer || gtk_widget_get_width(w) <= 0)
        return fail(AppError::io(0, "the widget is not shown in a window yet"));

    // Drawn as its parent draws it, so the node covers the whole border box
    // (background, border and rounded corners included).
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gtk_widget_snapshot_child(parent, w, snapshot);
    // This call also frees the snapshot, so the early return below leaks nothing.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node) return fail(AppError::io(0, "the widget drew nothing"));
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(node, &bounds);
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    gsk_render_node_unref(node);
    bool saved = texture && gdk_texture_save_to_png(texture, file.c_str());
    if (texture) g_object_unref(texture);
    if (!saved) return fail(AppError::io(0, "cannot write " + file.string()));
    return {};
}

}  // namespace pellor
