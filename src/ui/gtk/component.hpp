#pragma once
// The popup component: the model, the window and its widget tree, the
// signal wiring, the key map, the theme-file watcher and the instance
// socket, with the message loop that ties them together on the GUI thread.
#include <memory>
#include <optional>
#include <thread>

#include "instance/popup_launch.hpp"
#include "ui/app/app_model.hpp"
#include "ui/app/message_queue.hpp"
#include "ui/gtk/display_watch.hpp"
#include "ui/gtk/file_watch.hpp"
#include "ui/gtk/popup_window.hpp"
#include "ui/gtk/remembered_icon.hpp"
#include "ui/gtk/widgets.hpp"

namespace pellor {

// When no frame has come by then, the event index is built anyway.
inline constexpr unsigned kWarmStartLatestMs = 1000;

class PopupComponent {
public:
    // Builds everything and presents the window at the start position.
    explicit PopupComponent(const PopupStart& start);
    ~PopupComponent();
    PopupComponent(const PopupComponent&) = delete;
    PopupComponent& operator=(const PopupComponent&) = delete;

    gtk::ApplicationWindow& window() { return window_; }
    const AppModel& model() const { return model_; }
    AppWidgets& widgets() { return widgets_; }
    const GtkWindowSurface& surface() const { return surface_; }
    MessageSender sender() const { return queue_.sender(); }
    bool serves_instance_socket() const { return serving_; }

    // Handles every queued message in arrival order: update, then refresh.
    void process_pending();
    // Takes the queued messages out without handling them (for tests that
    // check what the widgets send).
    std::deque<AppMsg> take_queued() { return queue_.drain(); }
    // The key controller's handler.
    bool handle_key(unsigned keyval, GdkModifierType state);

    // The link between the queue's wakeup and this component.
    struct Drain;

private:

    void connect_signals();
    void start_warm_events();
    void check_theme_files();

    // First: it outlives the window it watches.
    DisplayWatch display_watch_;
    gtk::ApplicationWindow window_;
    AppWidgets widgets_;
    // After the widgets: it lets go of the settings button first.
    std::optional<RememberedIcon> settings_icon_;
    GtkWindowSurface surface_;
    MessageQueue queue_;
    AppModel model_;
    std::shared_ptr<Drain> drain_;
    FileWatch theme_watch_;
    gtk::AfterFirstFrame warm_start_;
    bool serving_ = false;
    // Builds the event index for quick navigation once the window is up.
    std::jthread warm_events_;
};

}  // namespace pellor
