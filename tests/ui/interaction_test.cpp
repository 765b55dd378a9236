// The running popup: real key presses through the X server, the instance
// socket, placement and its keyboard hand-over, the theme-file watcher.
#include <gtk/gtk.h>

#include "gtk_fixture.hpp"
#include "instance/instance_client.hpp"
#include "support/process.hpp"
#include "run.hpp"
#include "ui/gtk/popup_window.hpp"
#include "ui/gtk/view.hpp"

using namespace pellor;
using namespace pellor::test;
using namespace std::chrono_literals;

namespace {

TEST_F(PopupTest, TypingInTheTitleEntryAndEscape) {
    if (!on_x11() || !find_program("xdotool")) GTEST_SKIP() << "needs an X server and xdotool";
    PopupComponent& p = start_popup();
    EditorWidgets& e = p.widgets().editor();
    ASSERT_TRUE(pump_until([&] { return p.window().is_active(); })) << "the popup never got the keyboard";
    send(AppMsg::OpenNewEvent{});
    e.title_entry.grab_focus();
    pump();

    xdotool({"type", "--delay", "20", "ntn"});
    ASSERT_TRUE(pump_until([&] { return e.title_entry.get_text() == "ntn"; })) << e.title_entry.get_text();
    pump();
    EXPECT_EQ(p.widgets().stack.get_visible_child_name(), "editor");
    ASSERT_NE(p.model().panel.editor(), nullptr);
    EXPECT_EQ(p.model().panel.editor()->title, "ntn");

    // Outside a text field the same key opens a new event form; t jumps.
    p.widgets().editor().back.grab_focus();
    send(AppMsg::SelectDay{ymd(2099, 3, 14)});
    xdotool({"key", "t"});
    ASSERT_TRUE(pump_until([&] { return p.model().selected == local_today(); }));

    e.title_entry.grab_focus();
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pump_until([&] { return !p.window().get_visible(); }));
    EXPECT_TRUE(p.model().panel.is_calendar());
}

TEST_F(PopupTest, KeyHandlerLeavesTypingToTextFields) {
    PopupComponent& p = start_popup();
    send(AppMsg::OpenNewEvent{});
    p.widgets().editor().title_entry.grab_focus();
    EXPECT_FALSE(p.handle_key(GDK_KEY_n, GdkModifierType{}));
    EXPECT_FALSE(p.handle_key(GDK_KEY_Left, GdkModifierType{}));
    p.widgets().editor().start_hour.grab_focus();
    EXPECT_FALSE(p.handle_key(GDK_KEY_Right, GdkModifierType{}));
    EXPECT_TRUE(p.take_queued().empty());
    EXPECT_TRUE(p.handle_key(GDK_KEY_Escape, GdkModifierType{}));
    p.widgets().editor().back.grab_focus();
    EXPECT_TRUE(p.handle_key(GDK_KEY_Page_Down, GDK_CONTROL_MASK));
    auto names = queued_names();
    EXPECT_EQ(names, (std::vector<std::string>{"Hide", "NextYear"}));
}

TEST_F(PopupTest, InstanceSocketDrivesTheWindow) {
    PopupComponent& p = start_popup();
    ASSERT_TRUE(p.serves_instance_socket());
    EXPECT_TRUE(p.window().get_visible());
    ASSERT_TRUE(send_instance_request(paths, {InstanceCommand::Hide, std::nullopt}));
    ASSERT_TRUE(pump_until([&] { return !p.window().get_visible(); }));
    ASSERT_TRUE(send_instance_request(paths, {InstanceCommand::Toggle, std::pair{1700, 30}}));
    ASSERT_TRUE(pump_until([&] { return p.window().get_visible(); }));
    EXPECT_EQ(p.model().position, (ClickPosition{std::pair{1700, 30}}));
    ASSERT_TRUE(send_instance_request(paths, {InstanceCommand::Toggle, std::nullopt}));
    ASSERT_TRUE(pump_until([&] { return !p.window().get_visible(); }));
    ASSERT_TRUE(send_instance_request(paths, {InstanceCommand::Show, std::pair{20, 20}}));
    ASSERT_TRUE(pump_until([&] { return p.window().get_visible(); }));

    // A second popup finds the socket taken and still opens.
    PopupComponent second(PopupStart{paths, events_on(), std::pair{5, 5}, {}});
    EXPECT_FALSE(second.serves_instance_socket());
    EXPECT_TRUE(second.window().get_visible());
}

TEST_F(PopupTest, PlacementAndKeyboardHandOver) {
    PopupComponent& p = start_popup();
    const auto& geometry = *p.model().geometry;
    // The start placement: click (10, 10) on the fake's 1920x1080 monitor
    // with a 30-pixel bar, the card as high as the month page.
    ASSERT_TRUE(p.surface().last_placement());
    const int32_t page = page_height(p.widgets().root);
    EXPECT_EQ(p.surface().last_placement()->margins, (PopupMargins{12, 1512, 0, 0}));
    EXPECT_EQ(geometry.rect, (PopupRect{10, 42, 398, page}));
    EXPECT_FALSE(geometry.armed);

    hyprctl->set_monitors(kOneMonitor);
    send(AppMsg::Show{std::pair{1700, 30}});
    EXPECT_EQ(p.surface().last_placement()->margins, (PopupMargins{12, 4, 0, 0}));
    EXPECT_EQ(geometry.rect, (PopupRect{1518, 42, 398, page}));
    uint64_t shown = geometry.generation;
    EXPECT_TRUE(pump_until([&] { return geometry.armed; }, 3s));

    // Shown, hidden and shown again quickly: only the last timer arms.
    send(AppMsg::Hide{});
    EXPECT_EQ(geometry.generation, shown + 1);
    EXPECT_FALSE(geometry.rect);
    send(AppMsg::Toggle{std::pair{2500, 30}});
    send(AppMsg::Hide{});
    pump_until([] { return false; }, 1200ms);
    EXPECT_FALSE(geometry.armed);

    // Two monitors side by side; then no hyprctl at all.
    hyprctl->set_monitors(R"([{"x":0,"y":0,"width":1920,"height":1080,"reserved":[0,30,0,0]},
                              {"x":1920,"y":0,"width":1920,"height":1080,"reserved":[0,30,0,0]}])");
    send(AppMsg::Toggle{std::pair{2500, 30}});
    EXPECT_EQ(geometry.rect, (PopupRect{2500, 42, 398, page}));
    // Without hyprctl and without a position: the top-left corner of the
    // display's monitor at the origin (1920x1080 under the test's Xvfb).
    TempDir empty;
    ScopedEnv no_tools("PATH", empty.path().c_str());
    send(AppMsg::Show{std::nullopt});
    auto monitors = display_monitor_areas(gdk_display_get_default());
    ASSERT_FALSE(monitors.empty());
    MonitorArea origin = monitor_containing(monitors, {0, 0}).value_or(monitors.front());
    EXPECT_EQ(p.surface().last_placement()->margins, (PopupMargins{12, origin.width - 402, 0, 0}));
    EXPECT_EQ(geometry.rect, (PopupRect{origin.x + 4, origin.y + 12, 398, page}));
}

TEST_F(PopupTest, FocusLossHidesOnlyForClicksOutside) {
    if (!on_x11()) GTEST_SKIP() << "needs an X server";
    PopupComponent& p = start_popup();
    const auto& geometry = *p.model().geometry;
    ASSERT_TRUE(pump_until([&] { return geometry.armed && p.window().is_active(); }, 3s));
    gtk::Window other;
    other.set_title("other window");

    // Focus moves away while the pointer (the fake's 100, 100) is still over
    // the popup: it stays.
    present_now(other);
    ASSERT_TRUE(pump_until([&] { return other.is_active(); }));
    pump_until([] { return false; }, 200ms);
    EXPECT_TRUE(p.window().get_visible());

    // A click elsewhere: the pointer is outside when the focus leaves.
    send(AppMsg::Hide{});
    send(AppMsg::Show{std::pair{10, 10}});
    ASSERT_TRUE(pump_until([&] { return geometry.armed && p.window().is_active(); }, 3s));
    hyprctl->set_cursor(R"({"x":1000,"y":900})");
    present_now(other);
    ASSERT_TRUE(pump_until([&] { return !p.window().get_visible(); }));
    EXPECT_FALSE(geometry.armed);
    EXPECT_FALSE(geometry.rect);
}

std::string title_rule(int red, int green, int blue) {
    return ".calendar-title { color: rgb(" + std::to_string(red) + ", " + std::to_string(green) + ", " +
           std::to_string(blue) + "); }";
}

bool has_color(gtk::Widget& w, int red, int green, int blue) {
    auto c = color_of(w);
    return std::abs(c.red - red / 255.0) < 0.01 && std::abs(c.green - green / 255.0) < 0.01 &&
           std::abs(c.blue - blue / 255.0) < 0.01;
}

TEST_F(PopupTest, ThemeFilesAreWatched) {
    // Neither file exists yet, nor the active theme's folder.
    ASSERT_FALSE(fs::exists(paths.active_theme_file.parent_path()));
    PopupComponent& p = start_popup();
    gtk::Label& title = p.widgets().month_title;
    pump();
    write_text(paths.theme_cache_file, title_rule(10, 200, 30));
    ASSERT_TRUE(pump_until([&] { return has_color(title, 10, 200, 30); }));

    // Replaced the way editors save: a new file renamed over the old one.
    fs::path fresh = paths.theme_cache_file.string() + ".new";
    write_text(fresh, title_rule(40, 50, 60));
    fs::rename(fresh, paths.theme_cache_file);
    ASSERT_TRUE(pump_until([&] { return has_color(title, 40, 50, 60); }));

    // A link to a sheet kept elsewhere, then that sheet rewritten.
    fs::path kept = dir / "dotfiles" / "theme.css";
    write_text(kept, title_rule(70, 80, 90));
    fs::create_symlink(kept, fresh);
    fs::rename(fresh, paths.theme_cache_file);
    ASSERT_TRUE(pump_until([&] { return has_color(title, 70, 80, 90); }));
    write_text(kept, title_rule(100, 110, 120));
    ASSERT_TRUE(pump_until([&] { return has_color(title, 100, 110, 120); }));

    fs::create_directories(paths.system_themes_dir);
    write_text(paths.system_themes_dir / "mint.css", title_rule(1, 2, 3));
    // The cache sheet outranks a named theme; without it the theme shows.
    fs::remove(paths.theme_cache_file);
    set_active_theme(paths, "mint");
    ASSERT_TRUE(pump_until([&] { return has_color(title, 1, 2, 3); }));
}

}  // namespace
