#include "ui/gtk/run_popup.hpp"

#include <gtkmm/application.h>

#include <cstdio>
#include <memory>
#include <string>

#include "error.hpp"
#include "hyprctl.hpp"
#include "ui/gtk/component.hpp"

namespace pellor {

int run_popup(const PopupStart& start) {
    // Without a display GTK would end the process with a terse warning of
    // its own; say what is missing instead.
    if (!gtk_init_check()) {
        AppError e = AppError::configuration(
            "cannot open a display for the popup: no Wayland or X11 session is reachable "
            "(WAYLAND_DISPLAY and DISPLAY are unset or point nowhere)");
        std::string line = "Error: " + e.debug() + "\n";
        std::fputs(line.c_str(), stderr);
        return 1;
    }

    PopupStart payload = start;
    if (!payload.position) payload.position = cursor_position();

    auto app = Gtk::Application::create(PELLOR_APP_ID, Gio::Application::Flags::NON_UNIQUE);
    app->hold();
    std::unique_ptr<PopupComponent> component;
    app->signal_startup().connect([&] {
        component = std::make_unique<PopupComponent>(payload);
        app->add_window(component->window());
    });
    app->signal_activate().connect([&] {
        if (auto* window = app->get_active_window()) window->set_visible(true);
    });
    // The program's own options never reach GTK.
    char name[] = "pellor-calendar";
    char* argv[] = {name, nullptr};
    int status = app->run(1, argv);
    app->release();
    component.reset();
    return status;
}

}  // namespace pellor
