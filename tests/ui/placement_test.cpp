// Margins, monitor choice and the click-outside test of the popup window.
#include <gtest/gtest.h>

#include "gtk_fixture.hpp"
#include "ui/gtk/placement.hpp"

using namespace pellor;
using namespace pellor::test;

namespace {

struct MarginCase {
    const char* name;
    Point click;
    std::optional<MonitorArea> monitor;
    PopupMargins margins;
    PopupRect rect;
};

const MonitorArea kFullHdBar{0, 0, 1920, 1080, 30};

TEST(Placement, MarginCases) {
    const MarginCase cases[] = {
        {"bar click at the right edge", {1700, 30}, kFullHdBar, {12, 4, 0, 0}, {1518, 42, 398, 520}},
        {"top-left corner, no bar", {2, 5}, MonitorArea{0, 0, 1920, 1080, 0}, {17, 1518, 0, 0}, {4, 17, 398, 520}},
        {"second of two monitors", {2500, 30}, MonitorArea{1920, 0, 1920, 1080, 30}, {12, 942, 0, 0},
         {2500, 42, 398, 520}},
        {"500-pixel-high monitor", {100, 400}, MonitorArea{0, 0, 1280, 500, 0}, {4, 782, 0, 0}, {100, 4, 398, 520}},
        {"bar taller than the clamped top", {100, 400}, MonitorArea{0, 0, 1280, 500, 30}, {0, 782, 0, 0},
         {100, 30, 398, 520}},
        {"no monitor table, position known", {1700, 30}, std::nullopt, {42, 4, 0, 0}, {1518, 42, 398, 520}},
        {"no monitor table, no position", {0, 0}, std::nullopt, {12, 1518, 0, 0}, {4, 12, 398, 520}},
        {"monitor narrower than the popup", {50, 10}, MonitorArea{0, 0, 300, 1080, 0}, {22, 4, 0, 0},
         {4, 22, 398, 520}},
        {"click below the bound", {10, 1000}, kFullHdBar, {526, 1512, 0, 0}, {10, 556, 398, 520}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Placement p = compute_placement(c.click, c.monitor);
        EXPECT_EQ(p.margins, c.margins);
        EXPECT_EQ(p.rect, c.rect);
    }
}

TEST(Placement, MonitorTableChoice) {
    auto table = nlohmann::json::parse(R"([
        {"x": 0, "y": 0, "width": 1920, "height": 1080, "reserved": [0, 30, 0, 0]},
        {"x": 1920, "y": 0, "width": 1920, "height": 1080, "reserved": [0, 26, 0, 0]}])");
    EXPECT_EQ(monitor_containing(table, {2500, 30}), (MonitorArea{1920, 0, 1920, 1080, 26}));
    EXPECT_EQ(monitor_containing(table, {1919, 1079}), (MonitorArea{0, 0, 1920, 1080, 30}));
    // Right and bottom edges are outside.
    EXPECT_EQ(monitor_containing(table, {3840, 0}), std::nullopt);
    EXPECT_EQ(monitor_containing(table, {0, 1080}), std::nullopt);

    // Entries lacking an integer member are skipped; a bad reservation is 0.
    auto odd = nlohmann::json::parse(R"([
        {"x": 0, "y": 0, "width": 1920.5, "height": 1080},
        {"x": 0, "y": 0, "height": 1080, "width": 1920, "reserved": [0, "30"]},
        {"x": 0, "y": 0, "height": 1080, "width": 1920, "reserved": [0, 30]}])");
    EXPECT_EQ(monitor_containing(odd, {5, 5}), (MonitorArea{0, 0, 1920, 1080, 0}));
    EXPECT_EQ(monitor_containing(nlohmann::json::object(), {5, 5}), std::nullopt);
}

TEST(Placement, ClickOutsideTest) {
    PopupGeometry armed{3, PopupRect{100, 40, 398, 520}, true};
    auto at = [](std::optional<Point> p) { return [p] { return p; }; };
    EXPECT_TRUE(lost_focus_hides(false, true, armed, at(Point{50, 50})));
    EXPECT_FALSE(lost_focus_hides(false, true, armed, at(Point{100, 40})));   // inside, top-left corner
    EXPECT_TRUE(lost_focus_hides(false, true, armed, at(Point{498, 100})));   // right edge is outside
    EXPECT_TRUE(lost_focus_hides(false, true, armed, at(std::nullopt)));      // pointer unknown
    EXPECT_FALSE(lost_focus_hides(true, true, armed, at(Point{0, 0})));       // still focused
    EXPECT_FALSE(lost_focus_hides(false, false, armed, at(Point{0, 0})));     // already hidden
    PopupGeometry unarmed = armed;
    unarmed.armed = false;
    EXPECT_FALSE(lost_focus_hides(false, true, unarmed, at(Point{0, 0})));
    PopupGeometry no_rect{3, std::nullopt, true};
    bool asked = false;
    EXPECT_TRUE(lost_focus_hides(false, true, no_rect, [&] {
        asked = true;
        return std::optional<Point>{};
    }));
    EXPECT_FALSE(asked);
}

// The compositor queries through a fake hyprctl on PATH.
TEST(Placement, QueriesThroughHyprctl) {
    TempDir dir;
    FakeHyprctl fake(dir, R"({"x": 2500, "y": 30})", R"([
        {"x": 0, "y": 0, "width": 1920, "height": 1080, "reserved": [0, 30, 0, 0]},
        {"x": 1920, "y": 0, "width": 1920, "height": 1080, "reserved": [0, 30, 0, 0]}])");
    {
        ScopedEnv path("PATH", path_with(fake.bin_dir()).c_str());
        EXPECT_EQ(cursor_position(), (Point{2500, 30}));
        auto monitor = query_monitor({2500, 30});
        EXPECT_EQ(monitor, (MonitorArea{1920, 0, 1920, 1080, 30}));
        EXPECT_EQ(compute_placement({2500, 30}, monitor).rect, (PopupRect{2500, 42, 398, 520}));
        EXPECT_EQ(fake.calls(), "cursorpos -j\nmonitors -j\n");
    }
    {
        TempDir empty;
        ScopedEnv path("PATH", empty.path().c_str());
        EXPECT_EQ(cursor_position(), std::nullopt);
        EXPECT_EQ(query_monitor({1700, 30}), std::nullopt);
    }
}

}  // namespace
