#include "ui/gtk/popup_window.hpp"

#include <atomic>
#include <vector>

#include "support/memory.hpp"

#include "ui/gtk/layer_shell.hpp"
#include "ui/gtk/style.hpp"

namespace pellor {

namespace {

using layer_shell::Edge;
using layer_shell::KeyboardMode;

// The display's monitors with their logical geometry, in the display's
// order; `handles` keeps the matching GdkMonitor alive for the output.
struct DisplayMonitors {
    std::vector<MonitorArea> areas;
    std::vector<gtk::Ref<GObject>> handles;
};

DisplayMonitors display_monitors(GdkDisplay* display) {
    DisplayMonitors out;
    if (!display) return out;
    GListModel* monitors = gdk_display_get_monitors(display);
    for (guint i = 0, n = g_list_model_get_n_items(monitors); i < n; i++) {
        gtk::Ref<GObject> item(static_cast<GObject*>(g_list_model_get_item(monitors, i)));
        if (!GDK_IS_MONITOR(item.get())) continue;
        GdkRectangle g;
        gdk_monitor_get_geometry(GDK_MONITOR(item.get()), &g);
        // An output still being set up may not have a size yet.
        if (g.width <= 0 || g.height <= 0) continue;
        out.areas.push_back(MonitorArea{g.x, g.y, g.width, g.height, 0});
        out.handles.push_back(std::move(item));
    }
    return out;
}

// The one-shot hand-over timer of the latest placement; an earlier one is
// dropped because its generation is stale by then anyway. Never destroyed:
// the window surface cancels it, not the exit.
gtk::Timeout& handover_timer() {
    static auto* timer = new gtk::Timeout;
    return *timer;
}

}  // namespace

std::vector<MonitorArea> display_monitor_areas(GdkDisplay* display) { return display_monitors(display).areas; }

void configure_layer_surface(gtk::Window& window) {
    GtkWindow* w = window.gobj();
    if (!layer_shell::init_for_window(w)) return;
    layer_shell::set_namespace(w, kLayerNamespace);
    layer_shell::set_overlay_layer(w);
    layer_shell::set_keyboard_mode(w, KeyboardMode::Exclusive);
    layer_shell::set_exclusive_zone(w, 0);
    for (Edge e : {Edge::Top, Edge::Right, Edge::Bottom, Edge::Left}) {
        layer_shell::set_anchor(w, e, false);
        layer_shell::set_margin(w, e, 0);
    }
    layer_shell::set_anchor(w, Edge::Top, true);
    layer_shell::set_anchor(w, Edge::Right, true);
}

Placement place_and_present(gtk::Window& window, gtk::Widget& root, const std::shared_ptr<PopupGeometry>& geometry,
                            const ClickPosition& position) {
    const uint64_t generation = ++geometry->generation;
    geometry->armed = false;

    std::optional<Point> pointer = position ? std::optional<Point>(*position) : cursor_position();
    Point click = position ? Point(*position) : cursor_position().value_or(Point{0, 0});
    DisplayMonitors display = display_monitors(gtk_widget_get_display(GTK_WIDGET(window.gobj())));
    auto hyprland = query_monitors();
    MonitorPick pick = pick_monitor(hyprland, display.areas, pointer, click);
    GtkWindow* w = window.gobj();
    if (pick.output) layer_shell::set_monitor(w, GDK_MONITOR(display.handles[*pick.output].get()));

    Placement placement = compute_placement(click, pick.area, hyprland ? BarSpace::Reported : BarSpace::AtClick);
    const bool from_bottom = placement.anchor == VerticalAnchor::Bottom;
    layer_shell::set_anchor(w, Edge::Top, !from_bottom);
    layer_shell::set_anchor(w, Edge::Bottom, from_bottom);
    layer_shell::set_margin(w, Edge::Top, placement.margins.top);
    layer_shell::set_margin(w, Edge::Right, placement.margins.right);
    layer_shell::set_margin(w, Edge::Bottom, placement.margins.bottom);
    layer_shell::set_margin(w, Edge::Left, placement.margins.left);
    geometry->rect = placement.rect;

    layer_shell::set_keyboard_mode(w, KeyboardMode::Exclusive);
    root.queue_resize();
    window.queue_resize();
    window.present();
    window.grab_focus();
    window.queue_draw();

    std::weak_ptr<PopupGeometry> weak = geometry;
    handover_timer().start(kKeyboardHandOverMs, [&window, weak, generation] {
        auto g = weak.lock();
        if (g && window.get_visible() && g->generation == generation) {
            layer_shell::set_keyboard_mode(window.gobj(), KeyboardMode::OnDemand);
            g->armed = true;
        }
        return false;
    });
    return placement;
}

void popup_lost_focus(gtk::Window& window, const PopupGeometry& geometry, const MessageSender& sender) {
    if (lost_focus_hides(window.is_active(), window.get_visible(), geometry, [] { return cursor_position(); }))
        sender.send(AppMsg::ClickOutside{});
}

void return_memory_when_idle() {
    static std::atomic<bool> pending = false;
    if (pending.exchange(true)) return;
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer) -> gboolean {
            pending = false;
            return_free_memory();
            return_unused_stack();
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

GtkWindowSurface::GtkWindowSurface(gtk::Window& window, gtk::Widget& root) : window_(window), root_(root) {}

GtkWindowSurface::~GtkWindowSurface() { handover_timer().cancel(); }

bool GtkWindowSurface::is_visible() const { return window_.get_visible(); }

void GtkWindowSurface::hide() {
    window_.set_visible(false);
    return_memory_when_idle();
}

void GtkWindowSurface::configure_layer_surface() { pellor::configure_layer_surface(window_); }

void GtkWindowSurface::place_and_present(PopupGeometry& geometry, const ClickPosition& position) {
    // The timer holds the shared cell; a geometry that is not the model's
    // (only in tests) gets a private one that mirrors it back.
    if (geometry_ && geometry_.get() == &geometry) {
        last_placement_ = pellor::place_and_present(window_, root_, geometry_, position);
        return;
    }
    auto copy = std::make_shared<PopupGeometry>(geometry);
    last_placement_ = pellor::place_and_present(window_, root_, copy, position);
    geometry = *copy;
}

void GtkWindowSurface::apply_style(const StylePlan& plan) { pellor::apply_style(plan); }

}  // namespace pellor
