#pragma once
// Where the popup goes: the monitor under the click, the layer-surface
// margins and the placed rectangle. Pure arithmetic over the compositor's
// data, so every margin case can be checked without a display.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "hyprctl/hyprctl.hpp"
#include "ui/app/window_surface.hpp"

namespace pellor {

inline constexpr int32_t kPopupWidth = 398;
// The height placed when the page's is not known.
inline constexpr int32_t kPopupHeight = 520;
inline constexpr int32_t kScreenEdgeGap = 4;
inline constexpr int32_t kClickGap = 12;

// One monitor in the compositor's logical (scaled) coordinates, the ones
// the click, the pointer and the layer surface's margins are given in.
struct MonitorArea {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t top_reserved = 0;     // space the bar keeps at the top
    int32_t bottom_reserved = 0;  // and at the bottom
    // Device pixels a logical one takes there: what the card's size must
    // be whole in, not where it goes, so it is left out of comparisons.
    double scale = 1.0;
    bool operator==(const MonitorArea& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height && top_reserved == o.top_reserved &&
               bottom_reserved == o.bottom_reserved;
    }
};

struct PopupMargins {
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t left = 0;
    bool operator==(const PopupMargins&) const = default;
};

// The edge of the monitor the card hangs from (always the right one too).
enum class VerticalAnchor { Top, Bottom };

struct Placement {
    PopupMargins margins;
    PopupRect rect;
    VerticalAnchor anchor = VerticalAnchor::Top;
    bool operator==(const Placement&) const = default;
};

// Where the bar's space is known from.
enum class BarSpace {
    // Hyprland's table names the reservations; the margin leaves them out,
    // and a click in the lower half of a monitor with a bottom one hangs the
    // card above it.
    Reported,
    // Unknown, but the compositor keeps the card out of every bar's
    // exclusive zone by itself: the click is taken to be on the bar's inner
    // edge, a top bar's when it lies in the upper half of the monitor, a
    // bottom bar's otherwise (the card then hangs from the bottom edge).
    AtClick,
};

// The monitors of a `hyprctl monitors -j` table, in its order, with their
// logical sizes; entries lacking an integer x, y, width or height are
// skipped.
std::vector<MonitorArea> monitors_from_hyprctl(const nlohmann::json& monitors);

// The first monitor whose rectangle holds the point (left and top
// inclusive, right and bottom exclusive).
std::optional<MonitorArea> monitor_containing(const std::vector<MonitorArea>& monitors, Point point);
std::optional<MonitorArea> monitor_containing(const nlohmann::json& monitors, Point point);

// Which monitor the card is measured against and which of the display's
// monitors the layer surface goes on.
struct MonitorPick {
    std::optional<MonitorArea> area;  // none: the 1920x1080 default
    std::optional<size_t> output;     // index into the display's list; none: leave the output as it is
    bool operator==(const MonitorPick&) const = default;
};

// With Hyprland's table (`compositor`), its monitor under the click gives
// the size and reservation, and the display's monitor under the pointer
// the output. Without it, the display's monitor under the click (else its
// first) gives both, with no reservation known.
MonitorPick pick_monitor(const std::optional<std::vector<MonitorArea>>& compositor,
                         const std::vector<MonitorArea>& display, std::optional<Point> pointer, Point click);

// Margins of a popup anchored right, and top or bottom, for a click at
// `click`, 12 pixels from the bar's edge (or from the click when it lies
// beyond the bar), and no nearer than 4 to the monitor's far edge for a
// page `page_height` high; without a monitor, a 1920x1080 one at the origin
// is assumed. With the space `Reported`, the card hangs from the bottom
// only above a reported bottom bar. The rectangle's height is the page's, or the room there is when the
// page is taller (the page then scrolls).
Placement compute_placement(Point click, const std::optional<MonitorArea>& monitor, BarSpace bar = BarSpace::Reported,
                            int32_t page_height = kPopupHeight);

// The logical pixels to add to `size` so that it is a whole number of
// device pixels at `scale` (in the 120ths the compositor gives scales in):
// 0 at whole scales, 2 for 398 at 1.25, 1 for 397 at 1.5. 0 when no pad
// of a few pixels does it.
int32_t whole_pixel_pad(int32_t size, double scale);

// `hyprctl monitors -j` as a monitor list; none when hyprctl fails.
std::optional<std::vector<MonitorArea>> query_monitors();
// `hyprctl monitors -j`, then monitor_containing.
std::optional<MonitorArea> query_monitor(Point point);

// The click-outside test: whether focus leaving the window should hide it.
// `pointer` is asked only when a placed rectangle exists.
bool lost_focus_hides(bool has_focus, bool visible, const PopupGeometry& geometry,
                      const std::function<std::optional<Point>()>& pointer);

}  // namespace pellor
