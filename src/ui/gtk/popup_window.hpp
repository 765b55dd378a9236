#pragma once
// The popup window: layer-surface set-up, placement next to the click,
// the keyboard hand-over after each showing and the click-outside test.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/gtk/gtk_handles.hpp"

#include "ui/app/message_queue.hpp"
#include "ui/app/window_surface.hpp"
#include "ui/gtk/focus_grab.hpp"
#include "ui/gtk/layer_shell.hpp"
#include "ui/gtk/placement.hpp"

namespace pellor {

inline constexpr const char* kLayerNamespace = "pellor-calendar";
inline constexpr unsigned kKeyboardHandOverMs = 800;

void configure_layer_surface(gtk::Window& window);

// The display's monitors in its order, with their logical geometry and no
// reservation (GDK does not know the bar's).
std::vector<MonitorArea> display_monitor_areas(GdkDisplay* display);

// What a placement was computed from, kept to place the card again when
// another page changes its height.
struct PlacementInputs {
    Point click{0, 0};
    std::optional<MonitorArea> area;
    BarSpace bar = BarSpace::Reported;
    int32_t page = kPopupHeight;  // the height of the page shown then
};

// The natural height of the page `root` shows.
int32_t page_height(gtk::Widget& root);

// Anchors, margins and the card's room, from `in`.
Placement apply_placement(gtk::Window& window, const PlacementInputs& in);

// Chooses the output (Hyprland's tables when hyprctl answers, else the
// window's display's monitors), applies the anchors and margins (hanging the
// card above a bottom bar when hyprctl does not answer), records the
// rectangle in `geometry`, presents the window with keyboard focus and arms the
// click-outside test 800 ms later (unless another showing or a hide comes
// first). Returns the placement it applied.
Placement place_and_present(gtk::Window& window, gtk::Widget& root, const std::shared_ptr<PopupGeometry>& geometry,
                            const ClickPosition& position, PlacementInputs* used = nullptr,
                            layer_shell::KeyboardMode keyboard = layer_shell::KeyboardMode::Exclusive);

// Run when the window's focus state changes: posts ClickOutside when the
// focus left for a click elsewhere.
void popup_lost_focus(gtk::Window& window, const PopupGeometry& geometry, const MessageSender& sender);

// Once the main loop is idle, hands back the memory a burst of work freed
// and the stack it grew: after the start has settled and at every hide, so
// that what the popup costs while hidden is what it keeps, not its peak.
// Safe from any thread; calls made before it runs are one.
void return_memory_when_idle();

// The update's window effects over the real window.
class GtkWindowSurface : public WindowSurface {
public:
    GtkWindowSurface(gtk::Window& window, gtk::Widget& root);
    ~GtkWindowSurface() override;

    // The geometry the hand-over timers hold on to (the model's).
    void share_geometry(std::shared_ptr<PopupGeometry> geometry) { geometry_ = std::move(geometry); }
    // Run when the compositor reports a click outside the shown card.
    void on_click_outside(std::function<void()> fn) { click_outside_ = std::move(fn); }

    bool is_visible() const override;
    void hide() override;
    void configure_layer_surface() override;
    void place_and_present(PopupGeometry& geometry, const ClickPosition& position) override;
    void apply_style(const StylePlan& plan) override;
    // After the view changed: places the card again when the page's height
    // changed while it is shown.
    void refit();

    // The last placement applied, for tests and the debug log.
    const std::optional<Placement>& last_placement() const { return last_placement_; }

private:
    gtk::Window& window_;
    gtk::Widget& root_;
    std::shared_ptr<PopupGeometry> geometry_;
    std::optional<Placement> last_placement_;
    PlacementInputs inputs_;
    FocusGrab grab_;
    std::function<void()> click_outside_;
};

}  // namespace pellor
