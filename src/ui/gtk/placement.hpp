#pragma once
// Where the popup goes: the monitor under the click, the layer-surface
// margins and the placed rectangle. Pure arithmetic over the compositor's
// data, so every margin case can be checked without a display.
#include <cstdint>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "hyprctl.hpp"
#include "ui/app/window_surface.hpp"

namespace pellor {

inline constexpr int32_t kPopupWidth = 398;
inline constexpr int32_t kPopupHeight = 520;
// The popup's own height plus a small gap below it.
inline constexpr int32_t kTopMarginReserve = 524;
inline constexpr int32_t kScreenEdgeGap = 4;
inline constexpr int32_t kClickGap = 12;

// One monitor of `hyprctl monitors -j`, in compositor coordinates.
struct MonitorArea {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t top_reserved = 0;  // space the bar keeps at the top
    bool operator==(const MonitorArea&) const = default;
};

struct PopupMargins {
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t left = 0;
    bool operator==(const PopupMargins&) const = default;
};

struct Placement {
    PopupMargins margins;
    PopupRect rect;
    bool operator==(const Placement&) const = default;
};

// The first monitor of the table whose rectangle holds the point (left and
// top inclusive); entries lacking an integer x, y, width or height are
// skipped.
std::optional<MonitorArea> monitor_containing(const nlohmann::json& monitors, Point point);

// Margins of a popup anchored top and right for a click at `click`; without
// a monitor, a 1920x1080 one at the origin is assumed.
Placement compute_placement(Point click, const std::optional<MonitorArea>& monitor);

// `hyprctl monitors -j`, then monitor_containing.
std::optional<MonitorArea> query_monitor(Point point);

// The click-outside test: whether focus leaving the window should hide it.
// `pointer` is asked only when a placed rectangle exists.
bool lost_focus_hides(bool has_focus, bool visible, const PopupGeometry& geometry,
                      const std::function<std::optional<Point>()>& pointer);

}  // namespace pellor
