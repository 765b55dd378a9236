// A pointer for a headless compositor, which has none of its own: clicks the
// left button at a point of the first output through the compositor's
// virtual-pointer protocol, or (with --hold) only plugs a pointer in and
// stays until it is killed, so that clients keep their pointer between
// clicks.
//
//   pellor-virtual-pointer X Y [PARK_X PARK_Y]
//       click at (X, Y), in the output's pixels, then move the pointer to
//       (PARK_X, PARK_Y), where its picture keeps out of screenshots
//   pellor-virtual-pointer --hold
//       keep a pointer plugged in
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

struct State {
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
    uint32_t manager_version = 0;
    wl_output* output = nullptr;
    int32_t width = 0;
    int32_t height = 0;
};

void output_geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
                     int32_t) {}

void output_mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    auto* state = static_cast<State*>(data);
    state->width = width;
    state->height = height;
}

void output_done(void*, wl_output*) {}
void output_scale(void*, wl_output*, int32_t) {}
void output_text(void*, wl_output*, const char*) {}

const wl_output_listener kOutputListener = {.geometry = output_geometry,
                                            .mode = output_mode,
                                            .done = output_done,
                                            .scale = output_scale,
                                            .name = output_text,
                                            .description = output_text};

void global_added(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* state = static_cast<State*>(data);
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0 && !state->manager) {
        state->manager_version = version < 2 ? version : 2;
        state->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, state->manager_version));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && !state->output) {
        state->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
        wl_output_add_listener(state->output, &kOutputListener, state);
    }
}

void global_removed(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {.global = global_added, .global_remove = global_removed};

uint32_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

int fail(const char* why) {
    std::fprintf(stderr, "pellor-virtual-pointer: %s\n", why);
    return 1;
}

bool parse(const char* text, int32_t& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 1000000) return false;
    out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool hold = argc == 2 && std::strcmp(argv[1], "--hold") == 0;
    int32_t x = 0, y = 0, park_x = 0, park_y = 0;
    const bool park = argc == 5;
    if (!hold && ((argc != 3 && argc != 5) || !parse(argv[1], x) || !parse(argv[2], y) ||
                  (park && (!parse(argv[3], park_x) || !parse(argv[4], park_y)))))
        return fail("usage: pellor-virtual-pointer X Y [PARK_X PARK_Y] | --hold");

    wl_display* display = wl_display_connect(nullptr);
    if (!display) return fail("cannot connect to the Wayland display");
    State state;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &state);
    // The globals, then the output's mode.
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    if (!state.manager) return fail("the compositor offers no virtual pointer");
    if (!state.output || state.width <= 0 || state.height <= 0) return fail("no output with a current mode");
    if (x >= state.width || y >= state.height || park_x >= state.width || park_y >= state.height)
        return fail("the point lies outside the output");

    // Bound to the output, the absolute coordinates are the output's own.
    zwlr_virtual_pointer_v1* pointer =
        state.manager_version >= 2
            ? zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(state.manager, nullptr, state.output)
            : zwlr_virtual_pointer_manager_v1_create_virtual_pointer(state.manager, nullptr);
    wl_display_roundtrip(display);

    if (hold) {
        while (wl_display_dispatch(display) != -1) {}
        return fail("the compositor went away");
    }

    auto move = [&](int32_t to_x, int32_t to_y) {
        zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), static_cast<uint32_t>(to_x),
                                                static_cast<uint32_t>(to_y), static_cast<uint32_t>(state.width),
                                                static_cast<uint32_t>(state.height));
        zwlr_virtual_pointer_v1_frame(pointer);
        wl_display_roundtrip(display);
    };
    // Each step is flushed and answered before the next, so the compositor
    // has handled the whole click when the tool ends.
    move(x, y);
    zwlr_virtual_pointer_v1_button(pointer, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    zwlr_virtual_pointer_v1_button(pointer, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    if (park) move(park_x, park_y);
    zwlr_virtual_pointer_v1_destroy(pointer);
    if (wl_display_roundtrip(display) == -1) return fail("the compositor went away");
    // The proxies are ours to free (a leak check runs this tool too).
    zwlr_virtual_pointer_manager_v1_destroy(state.manager);
    wl_output_destroy(state.output);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
