/* A layer-shell client with nothing but libwayland, whose every request the
 * command line chooses: the smallest program that shows how a compositor
 * treats a layer surface, to put beside a compositor's fault report.
 *
 *   pellor-layer-probe [--size W H] [--anchor EDGES] [--margins T R B L]
 *                      [--layer 0-3] [--keyboard 0-2] [--handover MS]
 *                      [--fractional] [--buffer W H] [--viewport W H]
 *                      [--resize W H MS] [--pointer] [--first-scale N]
 *                      [--opaque] [--seconds N]
 *
 * EDGES is a word of t, r, b and l. Without --fractional the buffer is the
 * size at scale 1; with it, the surface takes wp_fractional_scale_v1's
 * preferred scale and draws a buffer of the size times that scale, shown at
 * the size through wp_viewporter, as GTK 4.14 and later do. --buffer and
 * --viewport give those two sizes outright. --handover switches the keyboard
 * to on-demand MS milliseconds after the first frame; --resize asks for a
 * new size MS milliseconds after it; --pointer reports where the pointer
 * enters the surface (without it the probe binds no seat). --first-scale
 * draws the first frame at N/120 before the compositor names a scale (GTK
 * guesses the output's whole scale); --opaque marks all but the first and
 * last 14 pixels of each row opaque, as GTK does for the card. Exits with 0 after N seconds (default
 * 8), or 1 when the compositor closes the connection or the surface.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

/* The state that main shares with the listeners, which get it as their data pointer. main fills in
   the options, global binds the interfaces, and the configure and scale events store what draw
   reads. A null interface pointer means that the compositor did not offer it or that no option
   asked for it. */
struct probe {
    struct wl_compositor *compositor;
    struct wl_shm *shm;
    struct zwlr_layer_shell_v1 *layer_shell;
    struct wp_viewporter *viewporter;
    struct wp_fractional_scale_manager_v1 *fractional_manager;
    struct wl_seat *seat;
    struct wl_surface *surface;
    struct zwlr_layer_surface_v1 *layer_surface;
    struct wp_viewport *viewport;
    int width, height;             /* logical size asked for */
    int buffer_w, buffer_h;        /* --buffer, 0 when derived */
    int viewport_w, viewport_h;    /* --viewport, 0 when derived */
    int fractional;
    int pointer;
    int opaque;
    /* 120 is scale 1 and 180 is scale 1.5. This holds the starting value until preferred_scale
       replaces it. */
    uint32_t scale120;             /* preferred scale, in 120ths */
    /* The size from the latest configure event. A 0 leaves that dimension to the client, and draw
       then uses width or height. */
    uint32_t configured_w, configured_h;
    /* configured lets preferred_scale draw, closed ends the loop in main, and drawn starts the
       clock for --handover and --resize. */
    int configured, closed, drawn;
    double started_ms;
};

/* The monotonic clock does not jump when the system time is set, so the delays and the run time
   hold. */
static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

/* Makes a buffer of one colour in an anonymous memory file that the compositor can map through its
   descriptor. Without the memory there is nothing to show, so a failure ends the program with 2,
   apart from the 1 that reports a lost surface. */
static struct wl_buffer *make_buffer(struct probe *p, int w, int h) {
    /* ARGB8888 takes 4 bytes a pixel: 398x397 gives a stride of 1592 and a size of 632024 bytes. */
    int stride = w * 4, size = stride * h;
    int fd = memfd_create("pellor-layer-probe", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) < 0) {
        perror("memfd");
        exit(2);
    }
    uint32_t *px = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (px == MAP_FAILED) {
        perror("mmap");
        exit(2);
    }
    for (int i = 0; i < w * h; i++) px[i] = 0xff3070c0;
    munmap(px, size);
    struct wl_shm_pool *pool = wl_shm_create_pool(p->shm, fd, size);
    struct wl_buffer *buffer = wl_shm_pool_create_buffer(pool, 0, w, h, stride, WL_SHM_FORMAT_ARGB8888);
    /* The buffer keeps the pool's memory alive, and libwayland duplicated the descriptor when it
       queued the request, so both can go now. */
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

/* Draws one frame at the current size and scale. layer_configure calls it for each configure, and
   preferred_scale when the scale changes after one. lw and lh are the logical size, bw and bh the
   pixels of the buffer. */
static void draw(struct probe *p) {
    int lw = p->configured_w ? (int)p->configured_w : p->width;
    int lh = p->configured_h ? (int)p->configured_h : p->height;
    int bw = lw, bh = lh;
    /* At scale 150 the default 398x397 becomes 498x496: (59700 + 60) / 120 is 498, and (59550 +
       60) / 120 is cut to 496. */
    if (p->fractional) {
        /* Rounded half away from zero, as the protocol asks of clients. */
        bw = (int)((lw * p->scale120 + 60) / 120);
        bh = (int)((lh * p->scale120 + 60) / 120);
    }
    /* Comes after the scaling so that --buffer overrides it, which allows a buffer that does not
       match the scale. */
    if (p->buffer_w) bw = p->buffer_w, bh = p->buffer_h;
    struct wl_buffer *buffer = make_buffer(p, bw, bh);
    /* The destination fixes the size on screen whatever the buffer measures. Without a viewport
       the surface takes its size from the buffer. */
    if (p->viewport) {
        int vw = p->viewport_w ? p->viewport_w : lw, vh = p->viewport_h ? p->viewport_h : lh;
        wp_viewport_set_destination(p->viewport, vw, vh);
    }
    /* The region is in surface coordinates, hence lw and lh, not bw and bh. At width 398 it runs
       from 14 to 384. The surface copies the region, so it can be destroyed at once. */
    if (p->opaque) {
        struct wl_region *region = wl_compositor_create_region(p->compositor);
        wl_region_add(region, 14, 0, lw - 28, lh);
        wl_surface_set_opaque_region(p->surface, region);
        wl_region_destroy(region);
    }
    /* Buffer, damage, viewport and opaque region are pending until the commit, which applies them
       together. The damage is counted in buffer pixels, hence bw and bh. */
    wl_surface_attach(p->surface, buffer, 0, 0);
    wl_surface_damage_buffer(p->surface, 0, 0, bw, bh);
    wl_surface_commit(p->surface);
    fprintf(stderr, "probe: %.0f ms: buffer %dx%d for %dx%d at scale %u/120\n", now_ms() - p->started_ms, bw, bh,
            lw, lh, p->scale120);
    p->drawn = 1;
}

/* Answers a new size from the compositor. The acknowledgement has to come before the commit inside
   draw, because that commit is the one that takes up the configure. */
static void layer_configure(void *data, struct zwlr_layer_surface_v1 *surface, uint32_t serial, uint32_t w,
                            uint32_t h) {
    struct probe *p = data;
    zwlr_layer_surface_v1_ack_configure(surface, serial);
    p->configured_w = w;
    p->configured_h = h;
    p->configured = 1;
    draw(p);
}

static void layer_closed(void *data, struct zwlr_layer_surface_v1 *surface) {
    (void)surface;
    ((struct probe *)data)->closed = 1;
}

static const struct zwlr_layer_surface_v1_listener layer_listener = {layer_configure, layer_closed};

/* A repeated scale causes no new frame. Before the first configure the scale is only stored, since
   a layer surface may not get a buffer until then; the first frame then uses it in place of
   --first-scale. */
static void preferred_scale(void *data, struct wp_fractional_scale_v1 *f, uint32_t scale) {
    (void)f;
    struct probe *p = data;
    if (scale == p->scale120) return;
    p->scale120 = scale;
    if (p->configured) draw(p);
}

static const struct wp_fractional_scale_v1_listener fractional_listener = {preferred_scale};

static void pointer_enter(void *data, struct wl_pointer *ptr, uint32_t serial, struct wl_surface *s, wl_fixed_t x,
                          wl_fixed_t y) {
    (void)ptr, (void)serial, (void)s;
    struct probe *p = data;
    fprintf(stderr, "probe: %.0f ms: pointer entered at %.1f,%.1f\n", now_ms() - p->started_ms, wl_fixed_to_double(x),
            wl_fixed_to_double(y));
}

static void pointer_leave(void *data, struct wl_pointer *ptr, uint32_t serial, struct wl_surface *s) {
    (void)ptr, (void)serial, (void)s;
    struct probe *p = data;
    fprintf(stderr, "probe: %.0f ms: pointer left\n", now_ms() - p->started_ms);
}

/* Does nothing but must exist: libwayland aborts when an event arrives whose listener entry is
   null. */
static void pointer_motion(void *data, struct wl_pointer *ptr, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
    (void)data, (void)ptr, (void)time, (void)x, (void)y;
}

static void pointer_button(void *data, struct wl_pointer *ptr, uint32_t serial, uint32_t time, uint32_t button,
                           uint32_t state) {
    (void)ptr, (void)serial, (void)time;
    struct probe *p = data;
    fprintf(stderr, "probe: %.0f ms: button %u %s\n", now_ms() - p->started_ms, button, state ? "down" : "up");
}

static void pointer_axis(void *data, struct wl_pointer *ptr, uint32_t time, uint32_t axis, wl_fixed_t value) {
    (void)data, (void)ptr, (void)time, (void)axis, (void)value;
}

/* The seat is bound at version 1 and the pointer inherits that version, so these five events are
   all that can arrive. A higher seat version would need the later entries filled in as well. */
static const struct wl_pointer_listener pointer_listener = {
    .enter = pointer_enter, .leave = pointer_leave, .motion = pointer_motion, .button = pointer_button,
    .axis = pointer_axis};

/* Capabilities can be announced more than once. The static pointer keeps the probe from creating a
   second one and reporting each event twice. */
static void seat_capabilities(void *data, struct wl_seat *seat, uint32_t caps) {
    static struct wl_pointer *pointer;
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && !pointer) {
        pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(pointer, &pointer_listener, data);
    }
}

static void seat_name(void *data, struct wl_seat *seat, const char *name) { (void)data, (void)seat, (void)name; }

static const struct wl_seat_listener seat_listener = {seat_capabilities, seat_name};

/* Runs once for each interface the compositor announces. The version is capped at what this code
   uses and never exceeds the one offered, since binding above that is a protocol error. */
static void global(void *data, struct wl_registry *r, uint32_t name, const char *iface, uint32_t version) {
    struct probe *p = data;
    if (!strcmp(iface, wl_compositor_interface.name))
        p->compositor = wl_registry_bind(r, name, &wl_compositor_interface, version < 4 ? version : 4);
    else if (!strcmp(iface, wl_shm_interface.name))
        p->shm = wl_registry_bind(r, name, &wl_shm_interface, 1);
    else if (!strcmp(iface, zwlr_layer_shell_v1_interface.name))
        p->layer_shell = wl_registry_bind(r, name, &zwlr_layer_shell_v1_interface, version < 4 ? version : 4);
    else if (!strcmp(iface, wl_seat_interface.name) && p->pointer && !p->seat) {
        /* The compositor sends the capabilities in answer to the bind, so the listener is added
           before any further events are dispatched. */
        p->seat = wl_registry_bind(r, name, &wl_seat_interface, 1);
        wl_seat_add_listener(p->seat, &seat_listener, p);
    } else if (!strcmp(iface, wp_viewporter_interface.name))
        p->viewporter = wl_registry_bind(r, name, &wp_viewporter_interface, 1);
    else if (!strcmp(iface, wp_fractional_scale_manager_v1_interface.name))
        p->fractional_manager = wl_registry_bind(r, name, &wp_fractional_scale_manager_v1_interface, 1);
}

static void global_remove(void *data, struct wl_registry *r, uint32_t name) {
    (void)data, (void)r, (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

/* Callers pass ++i, so argv[i - 1] is the word before the missing number. Text that does not start
   with a number reads as 0. */
static int arg_int(char **argv, int i, int argc) {
    if (i >= argc) {
        fprintf(stderr, "pellor-layer-probe: %s needs a number\n", argv[i - 1]);
        exit(2);
    }
    return atoi(argv[i]);
}

int main(int argc, char **argv) {
    /* Fields not named here start at zero, which the rest of the code reads as not bound, not
       asked for or not yet happened. */
    struct probe p = {.width = 398, .height = 397, .scale120 = 120};
    const char *anchor = "tr";
    /* The margins are in the order top, right, bottom, left. A delay of -1 means never, so that 0
       can mean right after the first frame. */
    int margins[4] = {0, 4, 27, 0}, layer = 3, keyboard = 1, handover = -1, seconds = 8;
    int resize_w = 0, resize_h = 0, resize_after = -1;
    /* Each option moves i past its own values; the comma operators keep pairs in order. An
       --anchor with no word after it falls through to the unknown argument message. */
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!strcmp(a, "--size")) p.width = arg_int(argv, ++i, argc), p.height = arg_int(argv, ++i, argc);
        else if (!strcmp(a, "--anchor") && i + 1 < argc) anchor = argv[++i];
        else if (!strcmp(a, "--margins"))
            for (int k = 0; k < 4; k++) margins[k] = arg_int(argv, ++i, argc);
        else if (!strcmp(a, "--layer")) layer = arg_int(argv, ++i, argc);
        else if (!strcmp(a, "--keyboard")) keyboard = arg_int(argv, ++i, argc);
        else if (!strcmp(a, "--handover")) handover = arg_int(argv, ++i, argc);
        else if (!strcmp(a, "--fractional")) p.fractional = 1;
        else if (!strcmp(a, "--pointer")) p.pointer = 1;
        else if (!strcmp(a, "--opaque")) p.opaque = 1;
        else if (!strcmp(a, "--first-scale")) p.scale120 = (uint32_t)arg_int(argv, ++i, argc);
        else if (!strcmp(a, "--buffer")) p.buffer_w = arg_int(argv, ++i, argc), p.buffer_h = arg_int(argv, ++i, argc);
        else if (!strcmp(a, "--viewport"))
            p.viewport_w = arg_int(argv, ++i, argc), p.viewport_h = arg_int(argv, ++i, argc);
        else if (!strcmp(a, "--resize")) {
            resize_w = arg_int(argv, ++i, argc);
            resize_h = arg_int(argv, ++i, argc);
            resize_after = arg_int(argv, ++i, argc);
        } else if (!strcmp(a, "--seconds")) seconds = arg_int(argv, ++i, argc);
        else {
            fprintf(stderr, "pellor-layer-probe: unknown argument %s\n", a);
            return 2;
        }
    }
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "pellor-layer-probe: no Wayland display\n");
        return 2;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &p);
    /* The registry announces its globals before this returns, so a pointer still null afterwards
       means the interface was not offered. */
    wl_display_roundtrip(display);
    if (!p.compositor || !p.shm || !p.layer_shell) {
        fprintf(stderr, "pellor-layer-probe: the compositor lacks wl_shm or layer shell\n");
        return 2;
    }
    p.started_ms = now_ms();
    p.surface = wl_compositor_create_surface(p.compositor);
    if ((p.fractional || p.viewport_w) && p.viewporter) p.viewport = wp_viewporter_get_viewport(p.viewporter, p.surface);
    /* Without the manager no scale event comes, and draw keeps the starting scale. */
    if (p.fractional && p.fractional_manager) {
        struct wp_fractional_scale_v1 *f = wp_fractional_scale_manager_v1_get_fractional_scale(p.fractional_manager,
                                                                                               p.surface);
        wp_fractional_scale_v1_add_listener(f, &fractional_listener, &p);
    }
    p.layer_surface = zwlr_layer_shell_v1_get_layer_surface(p.layer_shell, p.surface, NULL, (uint32_t)layer,
                                                            "pellor-calendar");
    zwlr_layer_surface_v1_add_listener(p.layer_surface, &layer_listener, &p);
    /* The default word tr pins the surface to the top right corner. Other letters are ignored. */
    uint32_t edges = 0;
    if (strchr(anchor, 't')) edges |= ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP;
    if (strchr(anchor, 'b')) edges |= ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM;
    if (strchr(anchor, 'l')) edges |= ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT;
    if (strchr(anchor, 'r')) edges |= ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT;
    zwlr_layer_surface_v1_set_anchor(p.layer_surface, edges);
    zwlr_layer_surface_v1_set_margin(p.layer_surface, margins[0], margins[1], margins[2], margins[3]);
    zwlr_layer_surface_v1_set_size(p.layer_surface, (uint32_t)p.width, (uint32_t)p.height);
    /* Zero reserves no room on the output but still keeps the surface clear of areas that others,
       such as panels, have reserved. */
    zwlr_layer_surface_v1_set_exclusive_zone(p.layer_surface, 0);
    zwlr_layer_surface_v1_set_keyboard_interactivity(p.layer_surface, (uint32_t)keyboard);
    /* This first commit carries no buffer on purpose. It asks for the configure event, and
       layer_configure then draws the first frame. */
    wl_surface_commit(p.surface);

    double end = now_ms() + seconds * 1000.0, first_frame = -1;
    while (now_ms() < end && !p.closed) {
        /* draw runs during dispatch, so the first frame is noticed on the next pass and both
           delays count from there. */
        if (p.drawn && first_frame < 0) first_frame = now_ms();
        /* The keyboard mode is pending state, so it needs a commit but no new buffer. Setting the
           delay back to -1 makes this happen once. */
        if (handover >= 0 && first_frame >= 0 && now_ms() - first_frame >= handover) {
            zwlr_layer_surface_v1_set_keyboard_interactivity(p.layer_surface, 2);
            wl_surface_commit(p.surface);
            fprintf(stderr, "probe: %.0f ms: keyboard on demand\n", now_ms() - p.started_ms);
            handover = -1;
        }
        /* Only asks for the size. The compositor replies with a configure, and layer_configure
           draws the new frame. */
        if (resize_after >= 0 && first_frame >= 0 && now_ms() - first_frame >= resize_after) {
            zwlr_layer_surface_v1_set_size(p.layer_surface, (uint32_t)resize_w, (uint32_t)resize_h);
            wl_surface_commit(p.surface);
            fprintf(stderr, "probe: %.0f ms: asked for %dx%d\n", now_ms() - p.started_ms, resize_w, resize_h);
            resize_after = -1;
        }
        /* EAGAIN means the socket is full for now. The requests stay queued and the next pass
           tries again. */
        if (wl_display_flush(display) < 0 && errno != EAGAIN) break;
        struct pollfd fd = {wl_display_get_fd(display), POLLIN, 0};
        /* The 50 ms limit wakes the loop when no events come, so the delays and the end time are
           still checked. Dispatch runs only when the socket has something to read, or it would
           block past them. */
        if (poll(&fd, 1, 50) > 0 && wl_display_dispatch(display) < 0) break;
        wl_display_dispatch_pending(display);
    }
    /* The loop runs to its end time unless the surface closes or the connection fails, so leaving
       early counts as lost. The error is read before the disconnect frees the display. */
    int lost = p.closed || wl_display_get_error(display) != 0 || now_ms() < end;
    fprintf(stderr, "probe: %s\n", lost ? "the compositor went away or closed the surface" : "done");
    wl_display_disconnect(display);
    return lost ? 1 : 0;
}
