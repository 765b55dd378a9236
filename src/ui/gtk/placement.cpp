#include "ui/gtk/placement.hpp"

#include <algorithm>

namespace pellor {

namespace {

int32_t narrow(int64_t v) { return static_cast<int32_t>(v); }

bool fits_i32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

bool contains(int64_t x, int64_t y, int64_t w, int64_t h, Point p) {
    return p.first >= x && p.first < x + w && p.second >= y && p.second < y + h;
}

// Clamps into lo..hi where a bound below lo + 1 collapses to lo.
int64_t clamp_to(int64_t v, int64_t lo, int64_t hi) {
    if (hi < lo + 1) hi = lo;
    return std::clamp(v, lo, hi);
}

}  // namespace

std::optional<MonitorArea> monitor_containing(const nlohmann::json& monitors, Point point) {
    if (!monitors.is_array()) return std::nullopt;
    for (const auto& m : monitors) {
        auto x = json_integer_member(m, "x");
        auto y = json_integer_member(m, "y");
        auto w = json_integer_member(m, "width");
        auto h = json_integer_member(m, "height");
        if (!x || !y || !w || !h) continue;
        // A rectangle reaching outside 32-bit coordinates is no real monitor:
        // its margins and placed rectangle would wrap around.
        if (!fits_i32(*x) || !fits_i32(*y) || !fits_i32(*w) || !fits_i32(*h) || !fits_i32(*x + *w) ||
            !fits_i32(*y + *h))
            continue;
        if (!contains(*x, *y, *w, *h, point)) continue;
        MonitorArea area{narrow(*x), narrow(*y), narrow(*w), narrow(*h), 0};
        auto reserved = m.find("reserved");
        if (reserved != m.end() && reserved->is_array() && reserved->size() >= 2) {
            const auto& top = (*reserved)[1];
            if (top.is_number_integer() || top.is_number_unsigned()) {
                nlohmann::json holder{{"v", top}};
                // A reservation outside the monitor's height means nothing.
                if (auto v = json_integer_member(holder, "v"); v && *v >= 0 && *v <= *h)
                    area.top_reserved = narrow(*v);
            }
        }
        return area;
    }
    return std::nullopt;
}

Placement compute_placement(Point click, const std::optional<MonitorArea>& monitor) {
    int64_t mon_x = 0, mon_y = 0, mon_w = 1920, reserved = 0, bound = 556;
    if (monitor) {
        mon_x = monitor->x;
        mon_y = monitor->y;
        mon_w = monitor->width;
        reserved = monitor->top_reserved;
        bound = int64_t{monitor->height} - kTopMarginReserve;
        if (bound < kScreenEdgeGap + 1) bound = kScreenEdgeGap;
    }
    int64_t left = clamp_to(int64_t{click.first} - mon_x, kScreenEdgeGap, mon_w - (kPopupWidth + kScreenEdgeGap));
    int64_t top = clamp_to(int64_t{click.second} - mon_y + kClickGap, kScreenEdgeGap, bound);
    int64_t right = mon_w - left - kPopupWidth;
    if (right < kScreenEdgeGap + 1) right = kScreenEdgeGap;

    Placement p;
    p.margins.top = narrow(std::max<int64_t>(top - reserved, 0));
    p.margins.right = narrow(right);
    p.margins.bottom = 0;
    p.margins.left = 0;
    p.rect = PopupRect{narrow(mon_x + left), narrow(mon_y + std::max(top, reserved)), kPopupWidth, kPopupHeight};
    return p;
}

std::optional<MonitorArea> query_monitor(Point point) {
    auto doc = hyprctl_json({"monitors", "-j"});
    if (!doc) return std::nullopt;
    return monitor_containing(*doc, point);
}

bool lost_focus_hides(bool has_focus, bool visible, const PopupGeometry& geometry,
                      const std::function<std::optional<Point>()>& pointer) {
    if (has_focus) return false;
    if (!visible || !geometry.armed) return false;
    if (geometry.rect) {
        const PopupRect& r = *geometry.rect;
        if (auto p = pointer(); p && contains(r.x, r.y, r.width, r.height, *p)) return false;
    }
    return true;
}

}  // namespace pellor
