/*
 * Finds the compositor's grab manager once and keeps at most one grab on the window's surface.
 * available() creates the state and remembers the answer; start() goes through it, and stop()
 * drops the grab but keeps the manager for the next start. A click outside comes back as an event
 * on GDK's queue and runs the stored callback. Without the Wayland headers, the same methods are
 * built as stubs and available() answers false.
 */
#include "ui/gtk/focus_grab.hpp"

#include <cstring>

#if defined(GDK_WINDOWING_WAYLAND) && defined(PELLOR_WAYLAND_CLIENT)
#include <gdk/wayland/gdkwayland.h>
#include <wayland-client.h>

#include "hyprland-focus-grab-v1-client-protocol.h"
#define PELLOR_FOCUS_GRAB 1
#endif

namespace pellor {

#ifdef PELLOR_FOCUS_GRAB
// Lives on the heap, because a running grab's listener holds the address of `cleared`.
struct FocusGrab::State {
    bool asked = false;
    hyprland_focus_grab_manager_v1* manager = nullptr;
    hyprland_focus_grab_v1* grab = nullptr;
    std::function<void()> cleared;
};

namespace {

void global_added(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* manager = static_cast<hyprland_focus_grab_manager_v1**>(data);
    // The first match is bound, at version 1; a second announcement is ignored.
    if (!*manager && std::strcmp(interface, hyprland_focus_grab_manager_v1_interface.name) == 0)
        *manager = static_cast<hyprland_focus_grab_manager_v1*>(
            wl_registry_bind(registry, name, &hyprland_focus_grab_manager_v1_interface, 1));
}

// libwayland aborts on an event without a handler, so this one must exist even though it does
// nothing.
void global_removed(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {global_added, global_removed};

// Looked up on a queue of its own, so that the roundtrip dispatches none of
// GDK's events; the manager then joins GDK's queue, which delivers the
// grab's events on the main loop.
hyprland_focus_grab_manager_v1* find_manager(wl_display* display) {
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    // The registry inherits the wrapper's queue at creation, so no announcement can land on GDK's
    // queue.
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    hyprland_focus_grab_manager_v1* manager = nullptr;
    wl_registry_add_listener(registry, &kRegistryListener, &manager);
    wl_display_roundtrip_queue(display, queue);
    // A null queue means the default one, GDK's. This must come before the private queue is
    // destroyed; grabs created from the manager inherit it.
    if (manager) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(manager), nullptr);
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    wl_event_queue_destroy(queue);
    return manager;
}

void grab_cleared(void* data, hyprland_focus_grab_v1*) {
    auto* cleared = static_cast<std::function<void()>*>(data);
    if (*cleared) (*cleared)();
}

const hyprland_focus_grab_v1_listener kGrabListener = {grab_cleared};

// Null when the window is not realized yet or its surface is not a Wayland one.
wl_surface* surface_of(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_WAYLAND_SURFACE(surface)) return nullptr;
    return gdk_wayland_surface_get_wl_surface(surface);
}

}  // namespace

FocusGrab::~FocusGrab() {
    if (!state_) return;
    stop();
    if (state_->manager) hyprland_focus_grab_manager_v1_destroy(state_->manager);
    delete state_;
}

bool FocusGrab::available(GtkWindow* window) {
    if (!state_) state_ = new State;
    // `asked` stays set on failure too, so a compositor without the grab costs one roundtrip, not
    // one per call.
    if (!state_->asked) {
        state_->asked = true;
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        if (display && GDK_IS_WAYLAND_DISPLAY(display))
            state_->manager = find_manager(gdk_wayland_display_get_wl_display(GDK_WAYLAND_DISPLAY(display)));
    }
    return state_->manager != nullptr;
}

void FocusGrab::start(GtkWindow* window, std::function<void()> cleared) {
    if (!available(window)) return;
    stop();
    wl_surface* surface = surface_of(window);
    if (!surface) return;
    state_->cleared = std::move(cleared);
    state_->grab = hyprland_focus_grab_manager_v1_create_grab(state_->manager);
    hyprland_focus_grab_v1_add_listener(state_->grab, &kGrabListener, &state_->cleared);
    hyprland_focus_grab_v1_add_surface(state_->grab, surface);
    // The added surface takes effect with the commit.
    hyprland_focus_grab_v1_commit(state_->grab);
}

void FocusGrab::stop() {
    if (!state_ || !state_->grab) return;
    hyprland_focus_grab_v1_destroy(state_->grab);
    state_->grab = nullptr;
    state_->cleared = nullptr;
}
#else
struct FocusGrab::State {};
FocusGrab::~FocusGrab() = default;
bool FocusGrab::available(GtkWindow*) { return false; }
void FocusGrab::start(GtkWindow*, std::function<void()>) {}
void FocusGrab::stop() {}
#endif

}  // namespace pellor
