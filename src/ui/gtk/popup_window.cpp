#include "ui/gtk/popup_window.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include "support/memory.hpp"

#include "ui/gtk/layer_shell.hpp"
#include "ui/gtk/style.hpp"
#include "ui/gtk/whole_pixel_bin.hpp"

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
        MonitorArea area{g.x, g.y, g.width, g.height, 0, 0};
        area.scale = monitor_scale(GDK_MONITOR(item.get()));
        out.areas.push_back(area);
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

int32_t page_height(gtk::Widget& root) {
    int minimum = 0, natural = 0;
    gtk_widget_measure(root.gobj(), GTK_ORIENTATION_VERTICAL, kPopupWidth, &minimum, &natural, nullptr, nullptr);
    // A card with nothing in it yet is placed for the usual height.
    return natural > 0 ? natural : kPopupHeight;
}

Placement apply_placement(gtk::Window& window, const PlacementInputs& in) {
    const int32_t page = in.page;
    Placement placement = compute_placement(in.click, in.area, in.bar, page);
    GtkWindow* w = window.gobj();
    const bool from_bottom = placement.anchor == VerticalAnchor::Bottom;
    layer_shell::set_anchor(w, Edge::Top, !from_bottom);
    layer_shell::set_anchor(w, Edge::Bottom, from_bottom);
    layer_shell::set_margin(w, Edge::Top, placement.margins.top);
    layer_shell::set_margin(w, Edge::Right, placement.margins.right);
    layer_shell::set_margin(w, Edge::Bottom, placement.margins.bottom);
    layer_shell::set_margin(w, Edge::Left, placement.margins.left);
    if (GtkWidget* bin = window.get_child(); is_whole_pixel_bin(bin)) {
        whole_pixel_bin_set_anchor(bin, placement.anchor);
        whole_pixel_bin_set_max_height(bin, placement.rect.height < page ? placement.rect.height : -1);
    }
    return placement;
}

Placement place_and_present(gtk::Window& window, gtk::Widget& root, const std::shared_ptr<PopupGeometry>& geometry,
                            const ClickPosition& position, PlacementInputs* used, KeyboardMode keyboard) {
    const uint64_t generation = ++geometry->generation;
    geometry->armed = false;

    std::optional<Point> pointer = position ? std::optional<Point>(*position) : cursor_position();
    PlacementInputs in;
    in.click = position ? Point(*position) : cursor_position().value_or(Point{0, 0});
    DisplayMonitors display = display_monitors(gtk_widget_get_display(GTK_WIDGET(window.gobj())));
    auto hyprland = query_monitors();
    MonitorPick pick = pick_monitor(hyprland, display.areas, pointer, in.click);
    GtkWindow* w = window.gobj();
    if (pick.output) layer_shell::set_monitor(w, GDK_MONITOR(display.handles[*pick.output].get()));
    in.area = pick.area;
    in.bar = hyprland ? BarSpace::Reported : BarSpace::AtClick;
    in.page = page_height(root);
    // Known before the first frame, so that no frame is ever drawn at a
    // size the output's scale cannot show whole. Hyprland's table has the
    // scale it draws at; GDK may know only the whole one above it.
    if (GtkWidget* bin = window.get_child(); is_whole_pixel_bin(bin) && pick.area)
        whole_pixel_bin_set_scale(bin, pick.area->scale);
    Placement placement = apply_placement(window, in);
    geometry->rect = placement.rect;
    if (used) *used = in;

    layer_shell::set_keyboard_mode(w, keyboard);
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
    grab_.stop();
    window_.set_visible(false);
    return_memory_when_idle();
}

void GtkWindowSurface::configure_layer_surface() { pellor::configure_layer_surface(window_); }

void GtkWindowSurface::place_and_present(PopupGeometry& geometry, const ClickPosition& position) {
    // Hyprland gives an exclusive keyboard the pointer too, wherever it is:
    // the card would take the bar's pointer as its own. Its focus grab
    // brings the keyboard instead.
    const bool grab = layer_shell::is_layer_window(window_.gobj()) && grab_.available(window_.gobj());
    const KeyboardMode keyboard = grab ? KeyboardMode::OnDemand : KeyboardMode::Exclusive;
    // The timer holds the shared cell; a geometry that is not the model's
    // (only in tests) gets a private one that mirrors it back.
    if (geometry_ && geometry_.get() == &geometry) {
        last_placement_ = pellor::place_and_present(window_, root_, geometry_, position, &inputs_, keyboard);
    } else {
        auto copy = std::make_shared<PopupGeometry>(geometry);
        last_placement_ = pellor::place_and_present(window_, root_, copy, position, &inputs_, keyboard);
        geometry = *copy;
    }
    if (grab)
        grab_.start(window_.gobj(), [this] {
            if (window_.get_visible() && click_outside_) click_outside_();
        });
}

void GtkWindowSurface::refit() {
    if (!last_placement_ || !window_.get_visible()) return;
    // Only a page of another height moves the card: a taller one may have
    // to rise to stay whole on its monitor.
    const int32_t page = page_height(root_);
    if (page == inputs_.page) return;
    inputs_.page = page;
    last_placement_ = apply_placement(window_, inputs_);
    if (geometry_) geometry_->rect = last_placement_->rect;
}

void GtkWindowSurface::apply_style(const StylePlan& plan) { pellor::apply_style(plan); }

}  // namespace pellor
