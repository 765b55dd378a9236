#include "ui/gtk/display_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#if defined(GDK_WINDOWING_WAYLAND) && defined(PELLOR_WAYLAND_CLIENT)
#include <gdk/wayland/gdkwayland.h>
#endif

#include "support/error.hpp"

namespace pellor {

namespace {

// How often the deadline looks at the clock while the first frame is on
// its way: often enough to end on time, rarely enough to cost nothing.
constexpr int kTickMs = 50;

// Process-wide: there is one display, one first frame and one way out.
std::atomic<bool> g_first_frame = false;
std::atomic<bool> g_deadline_cancelled = false;
std::atomic_flag g_leaving = ATOMIC_FLAG_INIT;
// Set before the log writer that reads it is installed.
std::optional<fs::path> g_watched_socket;

[[noreturn]] void leave(const std::string& line, const std::optional<fs::path>& socket) {
    // The first thread to leave says why; another one waits for its end.
    if (g_leaving.test_and_set()) {
        for (;;) ::pause();
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    if (socket) ::unlink(socket->c_str());
    // Not exit(): the main thread is inside GTK, which must not run its
    // exit handlers under our feet.
    ::_exit(1);
}

std::string error_line(const std::string& message) {
    return "Error: " + AppError::configuration(message).debug() + "\n";
}

std::string lost_line() {
    return error_line(g_first_frame ? "the Wayland compositor went away"
                                    : "the Wayland compositor went away before the popup was shown");
}

// Blocks until the connection hangs up or `stop_fd` becomes readable.
void watch(int fd, int stop_fd, std::optional<fs::path> socket) {
    for (;;) {
        // No events asked for on the display: poll still reports a hang-up.
        pollfd p[2] = {{fd, 0, 0}, {stop_fd, POLLIN, 0}};
        int n = ::poll(p, 2, -1);
        if (n < 0 && errno != EINTR) return;
        if (n > 0 && p[1].revents) return;
        if (n > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) leave(lost_line(), socket);
    }
}

#if defined(GDK_WINDOWING_WAYLAND) && defined(PELLOR_WAYLAND_CLIENT)
// GDK's messages right before its own _exit(1) on a broken connection.
bool gdk_lost_its_display(const GLogField* fields, gsize n) {
    static constexpr std::string_view kLast[] = {
        "Error reading events from display",
        "Error flushing display",
        "Lost connection to Wayland compositor",
    };
    std::string_view domain, message;
    for (gsize i = 0; i < n; i++) {
        if (fields[i].length >= 0) continue;  // only text fields matter here
        auto* value = static_cast<const char*>(fields[i].value);
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = value;
        if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = value;
    }
    if (domain != "Gdk") return false;
    if (message.starts_with("Error ") && message.find("dispatching to Wayland display") != std::string_view::npos)
        return true;
    for (auto last : kLast)
        if (message.starts_with(last)) return true;
    return false;
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
    // The watch may be a moment late; whoever notices first, the popup
    // ends the same way.
    if (gdk_lost_its_display(fields, n)) leave(lost_line(), g_watched_socket);
    return g_log_writer_default(level, fields, n, nullptr);
}
#endif

}  // namespace

unsigned first_frame_deadline_ms() {
    const char* text = std::getenv("PELLOR_TEST_FIRST_FRAME_DEADLINE_MS");
    if (!text || !*text) return kFirstFrameDeadlineMs;
    unsigned ms = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), ms);
    if (ec != std::errc{} || *end != '\0' || ms == 0) return kFirstFrameDeadlineMs;
    return ms;
}

void start_first_frame_deadline(std::optional<fs::path> socket, unsigned deadline_ms) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!wayland || !*wayland) return;
    try {
        std::thread([socket = std::move(socket), deadline_ms] {
            using Clock = std::chrono::steady_clock;
            const auto deadline = Clock::now() + std::chrono::milliseconds(deadline_ms);
            while (!g_first_frame && !g_deadline_cancelled) {
                if (Clock::now() >= deadline) {
                    leave(error_line("the Wayland compositor did not show the popup within " +
                                     std::to_string(deadline_ms / 1000) + " seconds"),
                          socket);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the popup waits for its compositor as GTK alone would.
    }
}

void DisplayWatch::start([[maybe_unused]] GdkDisplay* display, [[maybe_unused]] std::optional<fs::path> socket) {
#if defined(GDK_WINDOWING_WAYLAND) && defined(PELLOR_WAYLAND_CLIENT)
    if (thread_) return;
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) {
        g_deadline_cancelled = true;
        return;
    }
    wl_display* wl = gdk_wayland_display_get_wl_display(GDK_WAYLAND_DISPLAY(display));
    if (!wl) return;
    static std::once_flag writer;
    std::call_once(writer, [&] {
        g_watched_socket = socket;
        g_log_set_writer_func(write_log, nullptr, nullptr);
    });
    const int fd = wl_display_get_fd(wl);
    if (::pipe2(stop_, O_CLOEXEC) != 0) return;
    try {
        thread_.emplace([fd, stop = stop_[0], socket = std::move(socket)] { watch(fd, stop, socket); });
    } catch (const std::system_error&) {
        // Without a thread the popup runs unwatched, as GTK alone would.
    }
#else
    g_deadline_cancelled = true;
#endif
}

void DisplayWatch::first_frame_shown() { g_first_frame = true; }

void DisplayWatch::watch_first_frame(GtkWidget* window) {
    GdkFrameClock* clock = window ? gtk_widget_get_frame_clock(window) : nullptr;
    if (!clock || clock_) return;
    clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
    painted_ = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](DisplayWatch* self) {
                                            self->first_frame_shown();
                                            g_signal_handler_disconnect(self->clock_, self->painted_);
                                            self->painted_ = 0;
                                        }),
                                        this);
}

DisplayWatch::~DisplayWatch() {
    if (clock_) {
        // The window may have gone first, and a disposed clock has dropped
        // its handlers already.
        if (painted_ && g_signal_handler_is_connected(clock_, painted_)) g_signal_handler_disconnect(clock_, painted_);
        g_object_unref(clock_);
    }
    if (stop_[1] >= 0) {
        char byte = 0;
        [[maybe_unused]] ssize_t n = ::write(stop_[1], &byte, 1);
    }
    thread_.reset();
    for (int fd : stop_)
        if (fd >= 0) ::close(fd);
}

}  // namespace pellor
