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

class DisplayWatch {
public:
    // What the watching thread shares with the GUI thread.
    struct State {
        std::atomic<bool> first_frame = false;
    };

    DisplayWatch() = default;
    ~DisplayWatch();
    DisplayWatch(const DisplayWatch&) = delete;
    DisplayWatch& operator=(const DisplayWatch&) = delete;

    // Watches `display` from a thread of its own (only a Wayland display:
    // X11's connection loss already ends GTK). `socket` is removed on the
    // way out (the instance socket this popup serves, when it does).
    void start(GdkDisplay* display, std::optional<fs::path> socket, unsigned deadline_ms = kFirstFrameDeadlineMs);
    // From then on only a lost connection ends the popup.
    void first_frame_shown() { state_->first_frame = true; }
    // Calls first_frame_shown after `window`'s first painted frame.
    void watch_first_frame(GtkWidget* window);

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::optional<std::jthread> thread_;
    int stop_[2] = {-1, -1};
    GdkFrameClock* clock_ = nullptr;
    gulong painted_ = 0;
};

}  // namespace pellor
