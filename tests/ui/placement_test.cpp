// Margins, monitor choice and the click-outside test of the popup window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gtk_fixture.hpp"
#include "ui/gtk/placement.hpp"
#include "ui/gtk/popup_window.hpp"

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
        {"second of two monitors",
         {2500, 30},
         MonitorArea{1920, 0, 1920, 1080, 30},
         {12, 942, 0, 0},
         {2500, 42, 398, 520}},
        // A monitor lower than the card: shown from the top, cut and scrolled.
        {"500-pixel-high monitor", {100, 400}, MonitorArea{0, 0, 1280, 500, 0}, {4, 782, 0, 0}, {100, 4, 398, 492}},
        {"bar taller than the clamped top",
         {100, 400},
         MonitorArea{0, 0, 1280, 500, 30},
         {0, 782, 0, 0},
         {100, 30, 398, 466}},
        {"no monitor table, position known", {1700, 30}, std::nullopt, {42, 4, 0, 0}, {1518, 42, 398, 520}},
        {"no monitor table, no position", {0, 0}, std::nullopt, {12, 1518, 0, 0}, {4, 12, 398, 520}},
        {"monitor narrower than the popup",
         {50, 10},
         MonitorArea{0, 0, 300, 1080, 0},
         {22, 4, 0, 0},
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

// The gap counts from the bar's edge when the click lies on the bar (where
// Hyprland puts the card below the bar's reservation anyway), and the card
// stays whole on its monitor for the page it shows, or is cut to the room
// under the bar when the page is taller.
TEST(Placement, GapFromTheBarAndRoomForThePage) {
    const MonitorArea half_height{1920, 0, 960, 540, 0};  // 1920x1080 at scale 2, right of the first
    const MonitorArea half_height_bar{1920, 0, 960, 540, 30};
    const struct {
        const char* name;
        Point click;
        MonitorArea monitor;
        int32_t page;
        PopupMargins margins;
        PopupRect rect;
    } cases[] = {
        {"click on a 30-pixel bar", {1700, 15}, kFullHdBar, 272, {12, 4, 0, 0}, {1518, 42, 398, 272}},
        {"click below the bar", {1700, 100}, kFullHdBar, 272, {82, 4, 0, 0}, {1518, 112, 398, 272}},
        {"month on a 540-pixel output", {2870, 15}, half_height, 272, {27, 4, 0, 0}, {2478, 27, 398, 272}},
        {"editor taller than the room under the click",
         {2870, 300},
         half_height,
         520,
         {16, 4, 0, 0},
         {2478, 16, 398, 520}},
        {"settings taller than the output", {2870, 15}, half_height, 644, {4, 4, 0, 0}, {2478, 4, 398, 532}},
        {"settings under a bar on it", {2870, 15}, half_height_bar, 644, {0, 4, 0, 0}, {2478, 30, 398, 506}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Placement p = compute_placement(c.click, c.monitor, BarSpace::Reported, c.page);
        EXPECT_EQ(p.margins, c.margins);
        EXPECT_EQ(p.rect, c.rect);
    }
}

// How many logical pixels make the card's size whole at a scale.
TEST(Placement, WholePixelPad) {
    const struct {
        int32_t size;
        double scale;
        int32_t pad;
    } cases[] = {
        {398, 1.0, 0}, {398, 2.0, 0},  {398, 1.25, 2},    {272, 1.25, 0},    {398, 1.5, 0},
        {397, 1.5, 1}, {398, 1.75, 2}, {397, 5.0 / 3, 2}, {398, 4.0 / 3, 1}, {398, 0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " at " + std::to_string(c.scale));
        EXPECT_EQ(whole_pixel_pad(c.size, c.scale), c.pad);
    }
}

// Without Hyprland's table the bar's space is unknown, but the compositor
// keeps the card out of it: the click marks the bar's inner edge, and the
// card keeps the same 12 pixels from it as on Hyprland, hanging from the top
// under a top bar and from the bottom above a bottom bar.
TEST(Placement, MarginCasesWithoutHyprctl) {
    const MonitorArea full_hd{0, 0, 1920, 1080, 0};
    const MonitorArea short_one{0, 0, 1280, 500, 0};
    const MonitorArea lower{0, 1080, 1920, 1080, 0};
    using enum VerticalAnchor;
    const struct {
        const char* name;
        Point click;
        std::optional<MonitorArea> monitor;
        Placement placement;
    } cases[] = {
        {"top bar, clock at the right", {1880, 30}, full_hd, {{12, 4, 0, 0}, {1518, 42, 398, 520}, Top}},
        {"bottom bar, clock at the right", {1880, 1050}, full_hd, {{0, 4, 12, 0}, {1518, 518, 398, 520}, Bottom}},
        {"no bar: 12 from the top edge", {2, 5}, full_hd, {{12, 1518, 0, 0}, {4, 17, 398, 520}, Top}},
        {"no monitor known, no position", {0, 0}, std::nullopt, {{12, 1518, 0, 0}, {4, 12, 398, 520}, Top}},
        {"no monitor known, top bar", {1700, 30}, std::nullopt, {{12, 4, 0, 0}, {1518, 42, 398, 520}, Top}},
        {"the middle row is the lower half", {100, 540}, full_hd, {{0, 1422, 12, 0}, {100, 8, 398, 520}, Bottom}},
        {"500-pixel-high monitor, top bar", {100, 30}, short_one, {{0, 782, 0, 0}, {100, 30, 398, 466}, Top}},
        {"500-pixel-high monitor, bottom bar", {100, 470}, short_one, {{0, 782, 0, 0}, {100, 4, 398, 466}, Bottom}},
        {"lower monitor, top bar", {100, 1110}, lower, {{12, 1422, 0, 0}, {100, 1122, 398, 520}, Top}},
        {"lower monitor, bottom bar", {100, 2130}, lower, {{0, 1422, 12, 0}, {100, 1598, 398, 520}, Bottom}},
        // A click beyond an edge counts as one on it.
        {"click below the monitor", {1, 1200}, full_hd, {{0, 1518, 12, 0}, {4, 548, 398, 520}, Bottom}},
        {"click above the monitor", {1, -40}, full_hd, {{12, 1518, 0, 0}, {4, 12, 398, 520}, Top}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compute_placement(c.click, c.monitor, BarSpace::AtClick), c.placement);
    }
    // With Hyprland's table the card hangs from the bottom only above a
    // bar it reports there: 12 pixels above the bar's edge.
    EXPECT_EQ(compute_placement({1880, 1050}, kFullHdBar).anchor, Top);
    const MonitorArea bottom_bar{0, 0, 1920, 1080, 0, 30};
    EXPECT_EQ(compute_placement({1880, 1065}, bottom_bar, BarSpace::Reported, 272),
              (Placement{{0, 4, 12, 0}, {1518, 766, 398, 272}, Bottom}));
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

// Hyprland reports the mode's pixels; placement needs the logical size the
// click and the margins are measured in. Each case runs through a fake
// hyprctl printing one monitor.
TEST(Placement, HyprctlMonitorsInLogicalPixels) {
    struct Case {
        const char* name;
        const char* monitor;  // one entry of `hyprctl monitors -j`
        Point click;
        MonitorArea area;
        PopupMargins margins;
        PopupRect rect;
    };
    const Case cases[] = {
        {"scale 1 keeps the plain results",
         R"({"x":0,"y":0,"width":1920,"height":1080,"scale":1.0,"transform":0,"reserved":[0,30,0,0]})",
         {1700, 30},
         {0, 0, 1920, 1080, 30},
         {12, 4, 0, 0},
         {1518, 42, 398, 520}},
        {"scale 1.25",
         R"({"x":0,"y":0,"width":2560,"height":1440,"scale":1.25,"reserved":[0,30,0,0]})",
         {2000, 30},
         {0, 0, 2048, 1152, 30},
         {12, 4, 0, 0},
         {1646, 42, 398, 520}},
        {"scale 1.5",
         R"({"x":0,"y":0,"width":2880,"height":1800,"scale":1.5,"reserved":[0,30,0,0]})",
         {1000, 1000},
         {0, 0, 1920, 1200, 30},
         {646, 522, 0, 0},
         {1000, 676, 398, 520}},
        {"scale 2: the right edge beside a clock at x=1200",
         R"({"x":0,"y":0,"width":2560,"height":1600,"scale":2,"reserved":[0,30,0,0]})",
         {1200, 30},
         {0, 0, 1280, 800, 30},
         {12, 4, 0, 0},
         {878, 42, 398, 520}},
        {"scale 2 on a second monitor, rounded half away from zero",
         R"({"x":1920,"y":0,"width":1365,"height":1601,"scale":2.0,"reserved":[0,0,0,0]})",
         {2000, 10},
         {1920, 0, 683, 801, 0},
         {22, 205, 0, 0},
         {2000, 22, 398, 520}},
        {"Hyprland's 4/3 scale rounds to whole pixels",
         R"({"x":0,"y":0,"width":2560,"height":1600,"scale":1.333333,"reserved":[0,0,0,0]})",
         {100, 100},
         {0, 0, 1920, 1200, 0},
         {112, 1422, 0, 0},
         {100, 112, 398, 520}},
        {"rotated a quarter (transform 1)",
         R"({"x":0,"y":0,"width":1920,"height":1080,"transform":1})",
         {1000, 1500},
         {0, 0, 1080, 1920, 0},
         {1396, 4, 0, 0},
         {678, 1396, 398, 520}},
        {"rotated and scaled (transform 3, scale 2)",
         R"({"x":0,"y":0,"width":2560,"height":1600,"scale":2,"transform":3})",
         {100, 30},
         {0, 0, 800, 1280, 0},
         {42, 302, 0, 0},
         {100, 42, 398, 520}},
        {"flipped only (transform 4) keeps the sides",
         R"({"x":0,"y":0,"width":1920,"height":1080,"transform":4})",
         {100, 30},
         {0, 0, 1920, 1080, 0},
         {42, 1422, 0, 0},
         {100, 42, 398, 520}},
        {"flipped and rotated (transform 5)",
         R"({"x":0,"y":0,"width":1920,"height":1080,"transform":5})",
         {100, 30},
         {0, 0, 1080, 1920, 0},
         {42, 582, 0, 0},
         {100, 42, 398, 520}},
        {"flipped and rotated (transform 7) at scale 1.5",
         R"({"x":0,"y":0,"width":2880,"height":1800,"scale":1.5,"transform":7})",
         {100, 30},
         {0, 0, 1200, 1920, 0},
         {42, 702, 0, 0},
         {100, 42, 398, 520}},
        {"unusable scale counts as 1",
         R"({"x":0,"y":0,"width":1920,"height":1080,"scale":0,"transform":"1"})",
         {100, 30},
         {0, 0, 1920, 1080, 0},
         {42, 1422, 0, 0},
         {100, 42, 398, 520}},
    };
    TempDir dir;
    FakeHyprctl fake(dir, R"({"x":0,"y":0})", "[]");
    ScopedEnv path("PATH", path_with(fake.bin_dir()).c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.set_monitors(std::string("[") + c.monitor + "]");
        auto monitor = query_monitor(c.click);
        ASSERT_EQ(monitor, c.area);
        Placement p = compute_placement(c.click, monitor);
        EXPECT_EQ(p.margins, c.margins);
        EXPECT_EQ(p.rect, c.rect);
    }
    // A negative scale or one so small the size overflows is no monitor
    // size at all: the first counts as 1, the second is skipped.
    auto odd = nlohmann::json::parse(R"([
        {"x":0,"y":0,"width":1920,"height":1080,"scale":-2},
        {"x":0,"y":0,"width":1920,"height":1080,"scale":1e-300}])");
    EXPECT_EQ(monitors_from_hyprctl(odd), (std::vector<MonitorArea>{{0, 0, 1920, 1080, 0}}));
}

// Hyprland's table when it answers, else the display's own monitors: the
// margin monitor and the layer surface's output.
TEST(Placement, MonitorPickWithAndWithoutHyprctl) {
    const std::vector<MonitorArea> display = {{0, 0, 2560, 1440, 0}, {2560, 0, 1920, 1080, 0}};
    const std::vector<MonitorArea> hyprland = {{0, 0, 2560, 1440, 30}, {2560, 0, 1920, 1080, 26}};
    using Table = std::optional<std::vector<MonitorArea>>;
    struct Case {
        const char* name;
        Table compositor;
        std::vector<MonitorArea> display;
        std::optional<Point> pointer;
        Point click;
        MonitorPick pick;
        PopupMargins margins;
        PopupRect rect;
    };
    const Case cases[] = {
        {"hyprctl: its monitor and reservation",
         hyprland,
         display,
         Point{3000, 10},
         {3000, 10},
         {MonitorArea{2560, 0, 1920, 1080, 26}, 1},
         {12, 1082, 0, 0},
         {3000, 38, 398, 520}},
        {"hyprctl, click outside its table: the default monitor",
         hyprland,
         display,
         Point{-10, 5},
         {-10, 5},
         {std::nullopt, std::nullopt},
         {17, 1518, 0, 0},
         {4, 17, 398, 520}},
        {"hyprctl, pointer unknown: the output stays",
         hyprland,
         display,
         std::nullopt,
         {0, 0},
         {MonitorArea{0, 0, 2560, 1440, 30}, std::nullopt},
         {12, 2158, 0, 0},
         {4, 42, 398, 520}},
        {"display: a 2560-pixel output, click at x=1000",
         std::nullopt,
         display,
         Point{1000, 30},
         {1000, 30},
         {MonitorArea{0, 0, 2560, 1440, 0}, 0},
         {12, 1162, 0, 0},
         {1000, 42, 398, 520}},
        {"display: the second output, at the click",
         std::nullopt,
         display,
         Point{3000, 10},
         {3000, 10},
         {MonitorArea{2560, 0, 1920, 1080, 0}, 1},
         {12, 1082, 0, 0},
         {3000, 22, 398, 520}},
        {"display: right edge of the second output",
         std::nullopt,
         display,
         Point{4470, 10},
         {4470, 10},
         {MonitorArea{2560, 0, 1920, 1080, 0}, 1},
         {12, 4, 0, 0},
         {4078, 22, 398, 520}},
        {"display: no position, (0, 0) is on the first",
         std::nullopt,
         display,
         std::nullopt,
         {0, 0},
         {MonitorArea{0, 0, 2560, 1440, 0}, 0},
         {12, 2158, 0, 0},
         {4, 12, 398, 520}},
        {"display: a click off every output goes to the first",
         std::nullopt,
         {{1920, 0, 1920, 1080, 0}, {0, 0, 1920, 1080, 0}},
         Point{5000, 40},
         {5000, 40},
         {MonitorArea{1920, 0, 1920, 1080, 0}, 0},
         {12, 4, 0, 0},
         {3438, 52, 398, 520}},
        {"no display monitors either: the default",
         std::nullopt,
         {},
         Point{1700, 30},
         {1700, 30},
         {std::nullopt, std::nullopt},
         {12, 4, 0, 0},
         {1518, 42, 398, 520}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorPick pick = pick_monitor(c.compositor, c.display, c.pointer, c.click);
        EXPECT_EQ(pick, c.pick);
        Placement p = compute_placement(c.click, pick.area, c.compositor ? BarSpace::Reported : BarSpace::AtClick);
        EXPECT_EQ(p.margins, c.margins);
        EXPECT_EQ(p.rect, c.rect);
    }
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

namespace {

// A private X server with one screen of the given size, for what GDK makes
// of a display other than the test's own.
class PrivateXvfb {
public:
    explicit PrivateXvfb(const char* screen) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 3);  // dup2 clears close-on-exec for fd 3
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes its display number once it accepts clients.
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        char c;
        while (pid_ > 0 && ::poll(&pfd, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~PrivateXvfb() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // Empty when the server did not start.
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

TEST(PlacementOnDisplay, TheDefaultDisplayListsItsMonitors) {
    if (!gtk_ready()) GTEST_SKIP() << "no display";
    auto monitors = display_monitor_areas(gdk_display_get_default());
    ASSERT_FALSE(monitors.empty());
    for (const auto& m : monitors) {
        EXPECT_GT(m.width, 0);
        EXPECT_GT(m.height, 0);
        EXPECT_EQ(m.top_reserved, 0);
    }
}

// Without hyprctl the card is placed against the real output: a click at
// x=1000 on a 2560-pixel screen leaves it at x=1000, not where a
// 1920-pixel screen would put it.
TEST(PlacementOnDisplay, WithoutHyprctlTheDisplaysOwnMonitorSizesTheCard) {
    if (!gtk_ready()) GTEST_SKIP() << "no display";
    PrivateXvfb server("2560x1440x24");
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    GdkDisplay* display = gdk_display_open(server.name().c_str());
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display_monitor_areas(display), (std::vector<MonitorArea>{{0, 0, 2560, 1440, 0}}));

    TempDir empty;
    ScopedEnv no_tools("PATH", empty.path().c_str());
    {
        gtk::Window window;
        gtk_window_set_display(window.gobj(), display);
        gtk::Box root;
        GtkWindowSurface surface(window, root);
        PopupGeometry geometry;
        struct Case {
            ClickPosition click;
            PopupMargins margins;
            PopupRect rect;
            VerticalAnchor anchor = VerticalAnchor::Top;
        };
        const Case cases[] = {
            {Point{1000, 30}, {12, 1162, 0, 0}, {1000, 42, 398, 520}},
            {Point{2500, 10}, {12, 4, 0, 0}, {2158, 22, 398, 520}},
            // A bottom bar: the card hangs from the bottom edge.
            {Point{100, 1400}, {0, 2062, 12, 0}, {100, 868, 398, 520}, VerticalAnchor::Bottom},
            {std::nullopt, {12, 2158, 0, 0}, {4, 12, 398, 520}},
        };
        for (const auto& c : cases) {
            surface.place_and_present(geometry, c.click);
            ASSERT_TRUE(surface.last_placement());
            EXPECT_EQ(surface.last_placement()->margins, c.margins);
            EXPECT_EQ(surface.last_placement()->anchor, c.anchor);
            EXPECT_EQ(geometry.rect, c.rect);
        }
        window.set_visible(false);
    }
    gdk_display_close(display);
}

}  // namespace
