#include "ui/gtk/display_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#if defined(GDK_WINDOWING_WAYLAND) && defined(PELLOR_WAYLAND_CLIENT)
#include <gdk/wayland/gdkwayland.h>
#endif

#include "support/error.hpp"

namespace pellor {

namespace {

// Short enough that a hung-up connection ends the popup at once, long
// enough to cost nothing while the first frame is on its way.
constexpr int kTickMs = 50;

[[noreturn]] void leave(const std::string& line, const std::optional<fs::path>& socket) {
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

// Blocks until the connection hangs up or `stop_fd` becomes readable;
// before the first frame, wakes every tick to check the deadline.
void watch(int fd, int stop_fd, std::shared_ptr<DisplayWatch::State> state, std::optional<fs::path> socket,
           unsigned deadline_ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(deadline_ms);
    for (;;) {
        const bool waiting = !state->first_frame;
        // No events asked for on the display: poll still reports a hang-up.
        pollfd p[2] = {{fd, 0, 0}, {stop_fd, POLLIN, 0}};
        int n = ::poll(p, 2, waiting ? kTickMs : -1);
        if (n < 0 && errno != EINTR) return;
        if (n > 0 && p[1].revents) return;
        if (n > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            leave(error_line(waiting ? "the Wayland compositor went away before the popup was shown"
                                     : "the Wayland compositor went away"),
                  socket);
        }
        if (waiting && !state->first_frame && Clock::now() >= deadline) {
            leave(error_line("the Wayland compositor did not show the popup within " +
                             std::to_string(deadline_ms / 1000) + " seconds"),
                  socket);
        }
    }
}

}  // namespace

void DisplayWatch::start([[maybe_unused]] GdkDisplay* display, [[maybe_unused]] std::optional<fs::path> socket,
                         [[maybe_unused]] unsigned deadline_ms) {
#if defined(GDK_WINDOWING_WAYLAND) && defined(PELLOR_WAYLAND_CLIENT)
    if (thread_ || !display || !GDK_IS_WAYLAND_DISPLAY(display)) return;
    wl_display* wl = gdk_wayland_display_get_wl_display(GDK_WAYLAND_DISPLAY(display));
    if (!wl) return;
    const int fd = wl_display_get_fd(wl);
    if (::pipe2(stop_, O_CLOEXEC) != 0) return;
    try {
        thread_.emplace([fd, stop = stop_[0], state = state_, socket = std::move(socket), deadline_ms] {
            watch(fd, stop, state, socket, deadline_ms);
        });
    } catch (const std::system_error&) {
        // Without a thread the popup runs unwatched, as GTK alone would.
    }
#endif
}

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
        if (painted_) g_signal_handler_disconnect(clock_, painted_);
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
