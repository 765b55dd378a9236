#pragma once
// Shared pieces of the GTK tests: the display, main-loop pumping, a fake
// hyprctl on PATH and a popup built over temporary paths.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calendar/event.hpp"
#include "temp_dir.hpp"
#include "ui/gtk/component.hpp"

namespace pellor::test {

// GTK initialised on the test's display; false without one.
bool gtk_ready();

// Runs main-loop iterations until `done` holds or `limit` passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));
// Runs the pending main-loop work (a few iterations, no waiting).
void pump();
// Pumps until the window has drawn a frame that began after this call, so
// every layout queued before it has been done.
bool wait_for_frame(gtk::Window& window);

// A directory with an executable `hyprctl` that prints the given JSON for
// `cursorpos -j` and `monitors -j` and appends its arguments to calls.log.
class FakeHyprctl {
public:
    FakeHyprctl(const TempDir& dir, std::string cursor_json, std::string monitors_json);
    const std::filesystem::path& bin_dir() const { return bin_; }
    void set_cursor(const std::string& json);
    void set_monitors(const std::string& json);
    std::string calls() const;

private:
    std::filesystem::path bin_;
};

// PATH = the fake's directory, then the usual system directories.
std::string path_with(const std::filesystem::path& first);

inline constexpr const char* kOneMonitor =
    R"([{"x":0,"y":0,"width":1920,"height":1080,"reserved":[0,30,0,0]}])";

// Whether GTK runs on an X server, where `xdotool` can type into it.
bool on_x11();
// Synthesises input on the X server (XTest), as a keyboard or mouse would.
void xdotool(const std::vector<std::string>& args);
// Gives W the keyboard now. A plain present() stamps the X request with the
// time of the last input event the display saw; after another test's
// synthesised keys that time is older than the popup's own focus change,
// and the X server ignores such a request.
void present_now(gtk::Window& w);

// Emits "clicked" as a pointer click would.
void click(gtk::Button& button);
void click(GtkWidget* button);

// The widget's foreground colour from its style.
GdkRGBA color_of(gtk::Widget& widget);
// The widget's width with its border and padding, as laid out.
int border_box_width(gtk::Widget& widget);

Date ymd(int y, unsigned m, unsigned d);

// Stores an event on the local calendar; returns its id.
int64_t store_event(const AppPaths& paths, const std::string& title, Date date, int hour, int minute,
                    bool all_day = false);

// The base of the GTK tests: a temporary home, a fake hyprctl first on PATH
// (the pointer inside the popup, one 1920x1080 monitor with a 30-pixel bar)
// and the local zone pinned to UTC.
class PopupTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The popup as a click at (10, 10) opens it.
    PopupComponent& start_popup(AppConfig config = events_on());
    static AppConfig events_on();
    // Posts the message and handles everything queued.
    void send(AppMsg msg);
    // The messages the widgets queued since the last call, by name.
    std::vector<std::string> queued_names();
    // Installs the shipped style sheet and themes into the system directory.
    void install_shipped_style();

    TempDir dir;
    AppPaths paths;
    std::unique_ptr<FakeHyprctl> hyprctl;
    std::unique_ptr<ScopedEnv> path_env;
    std::unique_ptr<ScopedEnv> tz_env;
    std::unique_ptr<PopupComponent> popup;
};

}  // namespace pellor::test
