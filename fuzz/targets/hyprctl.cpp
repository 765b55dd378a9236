// What hyprctl prints, as the popup reads it: the cursor position, then the
// monitor table, then the margins computed from both. The input is the
// cursor JSON, a NUL byte, then the monitors JSON; without a NUL the same
// text is tried as both. Checked: a chosen monitor holds the point, and the
// margins and the placed rectangle keep the popup on that monitor.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "hyprctl/hyprctl.hpp"
#include "ui/gtk/placement.hpp"

#include "fuzz_targets.hpp"

namespace pellor::fuzz {

namespace {

void check_placement(Point click, const std::optional<MonitorArea>& monitor) {
    Placement p = compute_placement(click, monitor);
    MonitorArea m = monitor.value_or(MonitorArea{0, 0, 1920, 1080, 0});
    // Everything below in 64 bits, so a wrapped 32-bit value shows.
    const int64_t mx = m.x, my = m.y, mw = m.width, mh = m.height, reserved = m.top_reserved;
    const int64_t rx = p.rect.x, ry = p.rect.y;

    // Above a bottom bar the card hangs from the bottom edge, the bar's
    // space and the monitor's height bounding it the same way mirrored.
    if (p.anchor == VerticalAnchor::Bottom) {
        PELLOR_FUZZ_CHECK(m.bottom_reserved > 0 && p.margins.top == 0 && p.margins.left == 0);
        PELLOR_FUZZ_CHECK(p.margins.bottom >= 0);
        PELLOR_FUZZ_CHECK(ry + p.rect.height + m.bottom_reserved + p.margins.bottom == my + mh ||
                          p.margins.bottom == 0);
        return;
    }
    PELLOR_FUZZ_CHECK(p.margins.bottom == 0 && p.margins.left == 0);
    PELLOR_FUZZ_CHECK(p.rect.width == kPopupWidth && p.rect.height >= 1 && p.rect.height <= kPopupHeight);
    PELLOR_FUZZ_CHECK(p.margins.top >= 0);
    PELLOR_FUZZ_CHECK(p.margins.right >= kScreenEdgeGap);

    // Horizontally: the left edge within the monitor, the right margin what
    // is left of its width.
    const int64_t left = rx - mx;
    PELLOR_FUZZ_CHECK(left >= kScreenEdgeGap);
    PELLOR_FUZZ_CHECK(left <= std::max<int64_t>(mw - (kPopupWidth + kScreenEdgeGap), kScreenEdgeGap));
    PELLOR_FUZZ_CHECK(p.margins.right == std::max<int64_t>(mw - left - kPopupWidth, kScreenEdgeGap));
    if (mw >= kPopupWidth + 2 * kScreenEdgeGap) PELLOR_FUZZ_CHECK(rx + kPopupWidth + p.margins.right == mx + mw);

    // Vertically: the top edge below the bar's reservation, the margin
    // measured from it, and never below the bound the page's height sets;
    // the card is whole on the monitor, or cut to the room under the bar.
    PELLOR_FUZZ_CHECK(reserved >= 0);
    const int64_t bound = std::max<int64_t>(mh - kPopupHeight - kScreenEdgeGap, kScreenEdgeGap);
    const int64_t top = ry - my;
    PELLOR_FUZZ_CHECK(top >= std::max<int64_t>(reserved, kScreenEdgeGap));
    PELLOR_FUZZ_CHECK(top <= std::max<int64_t>(reserved, bound));
    PELLOR_FUZZ_CHECK(p.margins.top == std::max<int64_t>(top - reserved, 0));
    PELLOR_FUZZ_CHECK(p.margins.top <= bound);
    if (top + kPopupHeight + kScreenEdgeGap <= mh)
        PELLOR_FUZZ_CHECK(p.rect.height == kPopupHeight);
    else
        PELLOR_FUZZ_CHECK(p.rect.height == std::max<int64_t>(mh - top - kScreenEdgeGap, 1));
}

// The same click where Hyprland's table is missing: the compositor keeps
// the card out of the bar's space, so the gap to the bar's edge is at most
// the click gap, at the top or (in the monitor's lower half) the bottom.
void check_placement_at_click(Point click, const std::optional<MonitorArea>& monitor) {
    Placement p = compute_placement(click, monitor, BarSpace::AtClick);
    Placement reported = compute_placement(click, monitor);
    MonitorArea m = monitor.value_or(MonitorArea{0, 0, 1920, 1080, 0});
    PELLOR_FUZZ_CHECK(p.margins.left == 0 && p.margins.right == reported.margins.right);
    PELLOR_FUZZ_CHECK(p.rect.x == reported.rect.x);
    PELLOR_FUZZ_CHECK(p.rect.width == kPopupWidth && p.rect.height >= 1 && p.rect.height <= kPopupHeight);
    const bool lower_half = 2 * (int64_t{click.second} - m.y) >= int64_t{m.height};
    PELLOR_FUZZ_CHECK((p.anchor == VerticalAnchor::Bottom) == lower_half);
    const int32_t gap = lower_half ? p.margins.bottom : p.margins.top;
    const int32_t other = lower_half ? p.margins.top : p.margins.bottom;
    PELLOR_FUZZ_CHECK(other == 0 && gap >= 0 && gap <= kClickGap);
}

}  // namespace

int fuzz_hyprctl(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    std::string_view cursor_text = nul == std::string_view::npos ? input : input.substr(0, nul);
    std::string_view monitors_text = nul == std::string_view::npos ? input : input.substr(nul + 1);

    auto cursor = parse_cursor_json(cursor_text);
    if (cursor) {
        auto doc = nlohmann::json::parse(cursor_text, nullptr, false);
        PELLOR_FUZZ_CHECK(doc.is_object());
    }
    // Without a cursor the placement starts from the origin.
    Point click = cursor.value_or(Point{0, 0});

    std::optional<MonitorArea> monitor;
    auto monitors = nlohmann::json::parse(monitors_text, nullptr, false);
    if (!monitors.is_discarded()) {
        monitor = monitor_containing(monitors, click);
        if (monitor) {
            PELLOR_FUZZ_CHECK(monitors.is_array());
            const int64_t x = monitor->x, y = monitor->y, w = monitor->width, h = monitor->height;
            PELLOR_FUZZ_CHECK(x <= click.first && click.first < x + w);
            PELLOR_FUZZ_CHECK(y <= click.second && click.second < y + h);
        }
    }
    check_placement(click, monitor);
    check_placement_at_click(click, monitor);
    return 0;
}

}  // namespace pellor::fuzz
