#include "ui/gtk/run_popup.hpp"

#include <gtk/gtk.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/error.hpp"
#include "config/paths.hpp"
#include "hyprctl/hyprctl.hpp"
#include "instance/instance_server.hpp"
#include "ui/gtk/component.hpp"
#include "ui/gtk/display_watch.hpp"
#include "ui/gtk/gtk_handles.hpp"
#include "ui/gtk/theme_start.hpp"

namespace pellor {

namespace {

// The address variable, or the standard per-user socket of the session bus.
bool session_bus_reachable() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && path_exists(fs::path(runtime) / "bus");
}

}  // namespace

int run_popup(const PopupStart& start) {
    // GTK (its settings portal, the application, accessibility) looks for
    // the session bus, which the popup does not need: instance control is
    // our socket. When there is none, GIO would autolaunch one through
    // dbus-launch, which can stall the start for long and leaves a daemon
    // behind; an empty address makes every such lookup fail at once.
    if (!session_bus_reachable()) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
        // The accessibility bridge reaches its bus through the session bus
        // and would warn on stderr at every start that it cannot; without
        // a session bus there is nothing for it to serve.
        if (!std::getenv("GTK_A11Y")) ::setenv("GTK_A11Y", "none", 1);
    }

    // A popup this small draws fastest and leanest in software: without
    // OpenGL the process maps no GL driver (tens of megabytes, and the
    // slowest part of a cold start). Unless the user chose a renderer.
    // GTK 4.16 moved the switch from GDK_DEBUG to GDK_DISABLE, and 4.18
    // complains on stderr about the old word.
    const char* gl_switch = gtk_get_minor_version() >= 16 ? "GDK_DISABLE" : "GDK_DEBUG";
    const bool choose_renderer =
        !std::getenv("GSK_RENDERER") && !std::getenv("GDK_DEBUG") && !std::getenv("GDK_DISABLE");
    if (choose_renderer) {
        ::setenv(gl_switch, gtk_get_minor_version() >= 16 ? "gl" : "gl-disable", 1);
        ::setenv("GSK_RENDERER", "cairo", 1);
    }
    const bool empty_theme = begin_on_empty_theme();
    start_first_frame_deadline(start.listener && start.listener->fd() >= 0
                                   ? std::optional<fs::path>(start.paths.socket_file())
                                   : std::nullopt);
    const bool display = gtk_init_check();
    if (empty_theme) settle_empty_theme(display ? gdk_display_get_default() : nullptr);
    // The GL switch is read at initialisation, GSK_RENDERER when the window
    // is realized (at startup below); children such as the configuration
    // editor's terminal must inherit neither.
    if (choose_renderer) ::unsetenv(gl_switch);

    // Without a display GTK would end the process with a terse warning of
    // its own; say what is missing instead.
    if (!display) {
        if (choose_renderer) ::unsetenv("GSK_RENDERER");
        AppError e = AppError::configuration(
            "cannot open a display for the popup: no Wayland or X11 session is reachable "
            "(WAYLAND_DISPLAY and DISPLAY are unset or point nowhere)");
        std::string line = "Error: " + e.debug() + "\n";
        std::fputs(line.c_str(), stderr);
        // The socket claimed for this popup would answer nobody: the next
        // start must not find it.
        if (start.listener && start.listener->fd() >= 0) {
            std::error_code ignored;
            fs::remove(start.paths.socket_file(), ignored);
        }
        return 1;
    }

    // GTK adopts the user's locale; numbers read and written by the rest of
    // the program stay in the C notation.
    std::setlocale(LC_NUMERIC, "C");

    PopupStart payload = start;
    if (!payload.position) payload.position = cursor_position();

    GtkApplication* app = gtk_application_new(PELLOR_APP_ID, G_APPLICATION_NON_UNIQUE);
    // The popup ships no resources. With a base path GTK would add its icon
    // folder to the icon theme at startup, which throws away the theme its
    // worker thread is loading and reloads it on the main thread at the
    // first icon: about a tenth of the cold start.
    g_application_set_resource_base_path(G_APPLICATION(app), nullptr);
    g_application_hold(G_APPLICATION(app));
    std::unique_ptr<PopupComponent> component;
    gtk::connect_signal(app, "startup", [&] {
        component = std::make_unique<PopupComponent>(payload);
        gtk_application_add_window(app, component->window().gobj());
        if (choose_renderer) ::unsetenv("GSK_RENDERER");
    });
    gtk::connect_signal(app, "activate", [&] {
        if (GtkWindow* window = gtk_application_get_active_window(app))
            gtk_widget_set_visible(GTK_WIDGET(window), true);
    });
    // The program's own options never reach GTK.
    char name[] = "pellor-calendar";
    char* argv[] = {name, nullptr};
    int status = g_application_run(G_APPLICATION(app), 1, argv);
    g_application_release(G_APPLICATION(app));
    component.reset();
    g_object_unref(app);
    return status;
}

}  // namespace pellor
