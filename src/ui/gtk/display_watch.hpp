#pragma once
// Ends the popup when its Wayland display goes away or never shows the
// first frame. GTK's wait for the compositor's first configure never ends
// on a hung-up connection (it spins on the dead socket), and a compositor
// that is gone takes no more requests anyway: the popup then has nothing
// left to do but say so and leave room for the next one.
#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "config/paths.hpp"

namespace pellor {

// How long the first frame may take before the popup gives up. Generous: a
// loaded machine may take seconds for a cold start.
inline constexpr unsigned kFirstFrameDeadlineMs = 30000;

// The deadline in use: PELLOR_TEST_FIRST_FRAME_DEADLINE_MS (milliseconds)
// shortens it, so that the tests of a compositor that never answers need
// not wait for the real one.
unsigned first_frame_deadline_ms();

// Starts counting the first-frame deadline from before the display opens:
// a compositor that takes the connection and then answers nothing holds
// GTK's own start as well as the first configure. Only for a Wayland
// session (a display that turns out to be X11 calls it off in
// DisplayWatch::start); `socket` is removed when the popup gives up.
void start_first_frame_deadline(std::optional<fs::path> socket, unsigned deadline_ms = first_frame_deadline_ms());

class DisplayWatch {
public:
    DisplayWatch() = default;
    ~DisplayWatch();
    DisplayWatch(const DisplayWatch&) = delete;
    DisplayWatch& operator=(const DisplayWatch&) = delete;

    // Watches `display` from a thread of its own (only a Wayland display:
    // X11's connection loss already ends GTK).
    // `socket` is removed on the way out (the instance socket this popup
    // serves, when it does). GTK's own exit on a lost connection goes the
    // same way, so the popup always says why it ended.
    void start(GdkDisplay* display, std::optional<fs::path> socket);
    // From then on only a lost connection ends the popup.
    void first_frame_shown();
    // Calls first_frame_shown after `window`'s first painted frame.
    void watch_first_frame(GtkWidget* window);

private:
    std::optional<std::jthread> thread_;
    int stop_[2] = {-1, -1};
    GdkFrameClock* clock_ = nullptr;
    gulong painted_ = 0;
};

}  // namespace pellor
