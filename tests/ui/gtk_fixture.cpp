/*
 * Builds the ground the GTK tests stand on: GTK started at most once per process, a main loop
 * stepped by hand, and a popup over temporary paths with a scripted hyprctl first on PATH. The
 * pumping helpers iterate the default main context on the test's own thread, so timers, drawing
 * and socket work move on while a test pumps. PopupTest ties the pieces together: SetUp fixes the
 * environment before GTK starts, start_popup builds the component, send drives it with messages,
 * and TearDown drops the popup before the environment.
 */
#include "gtk_fixture.hpp"

#include <cmath>

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "run.hpp"
#include "storage/database.hpp"

// From <gdk/x11/gdkx.h>, whose Xlib macros (None, Bool) break gtest's headers.
extern "C" guint32 gdk_x11_get_server_time(GdkSurface* surface);

namespace pellor::test {

namespace fs = std::filesystem;

bool gtk_ready() {
    // The lambda runs on the first call and its answer is kept, so a display that appears later is
    // not noticed.
    static const bool ready = [] {
        // Without a session bus GIO would autolaunch one (and leave it
        // running) when GTK looks for its settings portal.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // GIO also looks for a bus socket at $XDG_RUNTIME_DIR/bus, so a socket there counts as a
        // session bus and the variable stays untouched.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") && !(runtime && fs::exists(fs::path(runtime) / "bus")))
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
        return static_cast<bool>(gtk_init_check());
    }();
    return ready;
}

void pump() {
    // Stops at the first iteration that dispatches nothing. The cap of 50 ends the loop even when
    // a source, such as a running animation, is ready again each time.
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, false); i++) {
    }
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds without
    // pumping. A condition that is never true turns this into a pumped wait of `limit`.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // A blocking iteration could sleep past the deadline, so the loop polls and rests 5 ms
        // only when nothing was dispatched.
        if (!g_main_context_iteration(nullptr, false)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool wait_for_frame(gtk::Window& window) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    // A window that is not realized has no frame clock, hence no frame to wait for.
    if (!clock) return false;
    bool painted = false;
    gulong id = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
    // An idle window paints nothing; without this request the wait could run into its time limit.
    gtk_widget_queue_draw(GTK_WIDGET(window.gobj()));
    bool done = pump_until([&] { return painted; });
    // The handler writes to `painted` on this stack frame, so it must go before the return, also
    // after a timeout.
    g_signal_handler_disconnect(clock, id);
    return done;
}

FakeHyprctl::FakeHyprctl(const TempDir& dir, std::string cursor_json, std::string monitors_json)
    : bin_(dir / "fake-bin") {
    fs::create_directories(bin_);
    set_cursor(cursor_json);
    set_monitors(monitors_json);
    // The call is logged before the case is chosen, so a command that exits 1 is in calls.log too.
    // The answers are read by cat on each run, so set_cursor and set_monitors take effect from the
    // next call without a new script.
    std::string script = "#!/bin/sh\n"
                         "echo \"$*\" >> '" + (bin_ / "calls.log").string() + "'\n"
                         "case \"$1\" in\n"
                         "  cursorpos) cat '" + (bin_ / "cursorpos.json").string() + "' ;;\n"
                         "  monitors) cat '" + (bin_ / "monitors.json").string() + "' ;;\n"
                         "  *) exit 1 ;;\n"
                         "esac\n";
    write_text(bin_ / "hyprctl", script);
    ::chmod((bin_ / "hyprctl").c_str(), 0755);
}

void FakeHyprctl::set_cursor(const std::string& json) { write_text(bin_ / "cursorpos.json", json); }
void FakeHyprctl::set_monitors(const std::string& json) { write_text(bin_ / "monitors.json", json); }
std::string FakeHyprctl::calls() const {
    // The script creates the log on its first run; until then there is nothing to read.
    return fs::exists(bin_ / "calls.log") ? read_text(bin_ / "calls.log") : std::string();
}

// The system directories stay because the fake script itself needs cat, and tests look for xdotool
// there.
std::string path_with(const fs::path& first) { return first.string() + ":/usr/local/bin:/usr/bin:/bin"; }

bool on_x11() {
    GdkDisplay* d = gdk_display_get_default();
    // Compared by type name because the GDK_IS_X11_DISPLAY macro comes from the header this file
    // avoids.
    return d && std::string(G_OBJECT_TYPE_NAME(d)) == "GdkX11Display";
}

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions opts;
    // xdotool finds the server through DISPLAY, so it has to inherit the environment.
    opts.clear_env = false;
    RunResult r = run_program(argv, opts);
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_EQ(r.status, 0) << r.err;
}

void present_now(gtk::Window& w) {
    // Presenting first realizes the window, which gives it the surface that the server time is
    // asked through. That call works on X11 surfaces only, so callers check on_x11 before.
    w.present();
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w.gobj()));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_present_with_time(w.gobj(), gdk_x11_get_server_time(surface));
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void click(gtk::Button& button) { click(GTK_WIDGET(button.gobj())); }
void click(GtkWidget* button) {
    ASSERT_TRUE(GTK_IS_BUTTON(button));
    // The handlers run before this returns, and the button's sensitivity is not consulted.
    g_signal_emit_by_name(button, "clicked");
}

GdkRGBA color_of(gtk::Widget& widget) {
    GdkRGBA color;
#if GTK_CHECK_VERSION(4, 10, 0)
    gtk_widget_get_color(widget.gobj(), &color);
#else
    gtk_style_context_get_color(gtk_widget_get_style_context(widget.gobj()), &color);
#endif
    return color;
}

int border_box_width(gtk::Widget& widget) {
    graphene_rect_t bounds;
    // Measured in the widget's own coordinates; -1 tells a failed measurement from a width of 0.
    if (!gtk_widget_compute_bounds(widget.gobj(), widget.gobj(), &bounds)) return -1;
    return static_cast<int>(std::lround(graphene_rect_get_width(&bounds)));
}

Date ymd(int y, unsigned m, unsigned d) {
    return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

int64_t store_event(const AppPaths& paths, const std::string& title, Date date, int hour, int minute, bool all_day) {
    auto store = EventStore::open(paths.database_file);
    EXPECT_TRUE(store);
    auto calendar = store->local_calendar_id();
    EXPECT_TRUE(calendar);
    // An all-day event starts at local midnight, and hour and minute are ignored.
    Instant start = all_day ? *local_to_utc(date, 0, 0) : *local_to_utc(date, hour, minute);
    CalendarEvent event = CalendarEvent::create(*calendar, title, start);
    if (all_day) {
        event.all_day = true;
        // The end is the next local midnight: an event on 16 March ends at 00:00 on the 17th.
        // Adding a calendar day, not 24 hours, keeps that true when the clocks change.
        event.end_utc = *local_to_utc(*add_days(date, 1), 0, 0);
    }
    auto id = store->upsert_event(event);
    EXPECT_TRUE(id) << (id ? "" : id.error().debug());
    // A failed save is recorded as a test failure and gives 0, and the test continues.
    return id ? *id : 0;
}

void PopupTest::SetUp() {
    paths = temp_paths(dir);
    hyprctl = std::make_unique<FakeHyprctl>(dir, R"({"x":100,"y":100})", kOneMonitor);
    // The environment changes before GTK starts: pango reads it from its
    // font thread, and a variable added later moves the array under it.
    path_env = std::make_unique<ScopedEnv>("PATH", path_with(hyprctl->bin_dir()).c_str());
    tz_env = std::make_unique<ScopedEnv>("TZ", "UTC");
    reload_local_zone();
    if (!gtk_ready()) GTEST_SKIP() << "no display to run GTK on";
}

void PopupTest::TearDown() {
    // The popup goes first, and the pump runs what its closing left pending while PATH and TZ are
    // still the test's. The zone is reloaded only after TZ has been put back.
    popup.reset();
    pump();
    tz_env.reset();
    reload_local_zone();
    path_env.reset();
}

AppConfig PopupTest::events_on() {
    AppConfig config;
    config.calendar.show_events = true;
    return config;
}

PopupComponent& PopupTest::start_popup(AppConfig config) {
    // The new popup is built before the assignment destroys an old one. A test that starts several
    // resets `popup` in between, or the new one finds the instance socket taken.
    popup = std::make_unique<PopupComponent>(PopupStart{paths, config, std::pair{10, 10}, {}});
    pump();
    return *popup;
}

void PopupTest::send(AppMsg msg) {
    popup->sender().send(std::move(msg));
    // Messages are handled here without the main loop, so a test can check the model at once;
    // timers and frames still need pumping.
    popup->process_pending();
}

std::vector<std::string> PopupTest::queued_names() {
    std::vector<std::string> names;
    for (const AppMsg& m : popup->take_queued()) names.push_back(debug_string(m));
    return names;
}

void PopupTest::install_shipped_style() {
    // copy_file creates no directories, so the target has to exist first.
    fs::create_directories(paths.system_themes_dir);
    fs::copy_file(fs::path(PELLOR_SOURCE_DIR) / "data/style.css", paths.system_style_file,
                  fs::copy_options::overwrite_existing);
    for (const auto& entry : fs::directory_iterator(fs::path(PELLOR_SOURCE_DIR) / "data/themes"))
        fs::copy_file(entry.path(), paths.system_themes_dir / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
}

}  // namespace pellor::test
