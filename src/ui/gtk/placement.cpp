#include "ui/gtk/placement.hpp"

#include <algorithm>
#include <cmath>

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

// Hyprland's "scale": a positive number, 1 when missing or unusable.
double monitor_scale(const nlohmann::json& monitor) {
    if (!monitor.is_object()) return 1.0;
    auto it = monitor.find("scale");
    if (it == monitor.end() || !it->is_number()) return 1.0;
    double scale = it->get<double>();
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

// The monitor's size in logical pixels: the mode divided by the scale and
// rounded to the nearest pixel as Hyprland does, turned by a quarter for
// the odd transforms (90 and 270 degrees, flipped or not).
std::optional<std::pair<int64_t, int64_t>> logical_size(int64_t width, int64_t height, double scale,
                                                        int64_t transform) {
    if (transform == 1 || transform == 3 || transform == 5 || transform == 7) std::swap(width, height);
    double w = std::round(static_cast<double>(width) / scale);
    double h = std::round(static_cast<double>(height) / scale);
    constexpr double kLimit = 9.0e15;  // well inside int64_t, far beyond any screen
    if (!(std::fabs(w) < kLimit) || !(std::fabs(h) < kLimit)) return std::nullopt;
    return std::pair{static_cast<int64_t>(w), static_cast<int64_t>(h)};
}

// Element `index` of Hyprland's "reserved" (left, top, right, bottom): 0
// when missing, not an integer or outside the monitor's height.
int32_t reservation(const nlohmann::json& monitor, size_t index, int64_t height) {
    auto reserved = monitor.find("reserved");
    if (reserved == monitor.end() || !reserved->is_array() || reserved->size() <= index) return 0;
    const auto& value = (*reserved)[index];
    if (!value.is_number_integer() && !value.is_number_unsigned()) return 0;
    nlohmann::json holder{{"v", value}};
    auto v = json_integer_member(holder, "v");
    return v && *v >= 0 && *v <= height ? narrow(*v) : 0;
}

}  // namespace

std::vector<MonitorArea> monitors_from_hyprctl(const nlohmann::json& monitors) {
    std::vector<MonitorArea> out;
    if (!monitors.is_array()) return out;
    for (const auto& m : monitors) {
        auto x = json_integer_member(m, "x");
        auto y = json_integer_member(m, "y");
        auto w = json_integer_member(m, "width");
        auto h = json_integer_member(m, "height");
        if (!x || !y || !w || !h) continue;
        // Hyprland gives the mode's pixels; the click, x, y and the margins
        // are logical pixels.
        auto size = logical_size(*w, *h, monitor_scale(m), json_integer_member(m, "transform").value_or(0));
        if (!size) continue;
        auto [lw, lh] = *size;
        // A rectangle reaching outside 32-bit coordinates is no real monitor:
        // its margins and placed rectangle would wrap around.
        if (!fits_i32(*x) || !fits_i32(*y) || !fits_i32(lw) || !fits_i32(lh) || !fits_i32(*x + lw) ||
            !fits_i32(*y + lh))
            continue;
        MonitorArea area{narrow(*x), narrow(*y), narrow(lw), narrow(lh), 0, 0};
        area.top_reserved = reservation(m, 1, lh);
        area.scale = monitor_scale(m);
        area.bottom_reserved = reservation(m, 3, lh);
        out.push_back(area);
    }
    return out;
}

std::optional<MonitorArea> monitor_containing(const std::vector<MonitorArea>& monitors, Point point) {
    for (const auto& m : monitors)
        if (contains(m.x, m.y, m.width, m.height, point)) return m;
    return std::nullopt;
}

std::optional<MonitorArea> monitor_containing(const nlohmann::json& monitors, Point point) {
    return monitor_containing(monitors_from_hyprctl(monitors), point);
}

MonitorPick pick_monitor(const std::optional<std::vector<MonitorArea>>& compositor,
                         const std::vector<MonitorArea>& display, std::optional<Point> pointer, Point click) {
    auto index_at = [&display](Point p) -> std::optional<size_t> {
        for (size_t i = 0; i < display.size(); i++)
            if (contains(display[i].x, display[i].y, display[i].width, display[i].height, p)) return i;
        return std::nullopt;
    };
    MonitorPick pick;
    if (compositor) {
        pick.area = monitor_containing(*compositor, click);
        if (pointer) pick.output = index_at(*pointer);
        return pick;
    }
    if (display.empty()) return pick;
    // A click outside every monitor still lands on a real one: the card is
    // clamped to its edge rather than measured against a made-up screen.
    pick.output = index_at(click).value_or(0);
    pick.area = display[*pick.output];
    pick.area->top_reserved = 0;
    pick.area->bottom_reserved = 0;
    return pick;
}

Placement compute_placement(Point click, const std::optional<MonitorArea>& monitor, BarSpace bar, int32_t page_height) {
    const int64_t height = std::max<int32_t>(page_height, 1);
    int64_t mon_x = 0, mon_y = 0, mon_w = 1920, mon_h = 1080, top_reserved = 0, bottom_reserved = 0;
    if (monitor) {
        mon_x = monitor->x;
        mon_y = monitor->y;
        mon_w = monitor->width;
        mon_h = monitor->height;
        top_reserved = monitor->top_reserved;
        bottom_reserved = monitor->bottom_reserved;
    }
    // The card's far edge stays a gap inside the monitor, whatever the page.
    const int64_t bound = mon_h - height - kScreenEdgeGap;
    int64_t left = clamp_to(int64_t{click.first} - mon_x, kScreenEdgeGap, mon_w - (kPopupWidth + kScreenEdgeGap));
    int64_t right = mon_w - left - kPopupWidth;
    if (right < kScreenEdgeGap + 1) right = kScreenEdgeGap;
    const int64_t click_y = int64_t{click.second} - mon_y;

    Placement p;
    p.margins.right = narrow(right);
    // A bottom bar's card hangs from the bottom edge and is measured up from
    // it, as a top bar's is measured down from the top.
    const bool lower_half = 2 * click_y >= mon_h;
    const bool from_bottom = lower_half && (bar == BarSpace::AtClick || bottom_reserved > 0);
    const int64_t from_edge = from_bottom ? mon_h - click_y : click_y;
    int64_t reserved = from_bottom ? bottom_reserved : top_reserved;
    // The compositor has already moved the card out of the bar's space:
    // counting the bar in the margin too would leave the gap twice as the
    // bar is high.
    if (bar == BarSpace::AtClick) reserved = std::clamp<int64_t>(from_edge, 0, mon_h);
    // The gap is kept from the bar's edge when the click was on the bar,
    // from the click below it otherwise.
    int64_t offset = clamp_to(std::max(from_edge, reserved) + kClickGap, kScreenEdgeGap, bound);
    int32_t margin = narrow(std::max<int64_t>(offset - reserved, 0));
    int64_t edge_gap = std::max(offset, reserved);
    // A page taller than the room left under the bar is shown from the bar's
    // edge, cut to the room and scrolled.
    const int64_t shown = std::clamp<int64_t>(mon_h - edge_gap - kScreenEdgeGap, 1, height);
    int64_t top = from_bottom ? mon_h - edge_gap - shown : edge_gap;
    p.anchor = from_bottom ? VerticalAnchor::Bottom : VerticalAnchor::Top;
    (from_bottom ? p.margins.bottom : p.margins.top) = margin;
    p.rect = PopupRect{narrow(mon_x + left), narrow(mon_y + top), kPopupWidth, narrow(shown)};
    return p;
}

int32_t whole_pixel_pad(int32_t size, double scale) {
    if (!std::isfinite(scale) || scale <= 0 || scale > 16) return 0;
    const int64_t in_120ths = std::llround(scale * 120);
    // Every 120 / gcd(in_120ths, 120) logical pixels make whole device
    // pixels: 2 at 1.5, 4 at 1.25 and 1.75, 15 at 1.0667.
    constexpr int32_t kMostPad = 15;
    for (int32_t pad = 0; pad <= kMostPad; pad++)
        if ((int64_t{size} + pad) * in_120ths % 120 == 0) return pad;
    return 0;
}

std::optional<std::vector<MonitorArea>> query_monitors() {
    auto doc = hyprctl_json({"monitors", "-j"});
    if (!doc) return std::nullopt;
    return monitors_from_hyprctl(*doc);
}

std::optional<MonitorArea> query_monitor(Point point) {
    auto monitors = query_monitors();
    if (!monitors) return std::nullopt;
    return monitor_containing(*monitors, point);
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
