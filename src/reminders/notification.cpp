#include "reminders/notification.hpp"

#include <dlfcn.h>
#include <gio/gio.h>

#include <iterator>
#include <type_traits>

#include "calendar/time.hpp"
#include "support/process.hpp"

namespace pellor {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kSoundTheme = "/usr/share/sounds/freedesktop/stereo/";

// GIO is loaded on first use instead of linked: only the reminder service
// sends notifications, and linking it would map a dozen more libraries at
// every start of the program, bar clicks included.
struct Gio {
    decltype(&g_dbus_address_get_for_bus_sync) address_for_bus;
    decltype(&g_dbus_connection_new_for_address_sync) connect;
    decltype(&g_dbus_connection_call_sync) call;
    decltype(&g_dbus_connection_close_sync) close;
    decltype(&g_object_unref) object_unref;
    decltype(&g_variant_new_string) new_string;
    decltype(&g_variant_new_uint32) new_uint32;
    decltype(&g_variant_new_int32) new_int32;
    decltype(&g_variant_new_variant) new_variant;
    decltype(&g_variant_new_dict_entry) new_dict_entry;
    decltype(&g_variant_new_array) new_array;
    decltype(&g_variant_new_tuple) new_tuple;
    decltype(&g_variant_unref) variant_unref;
    decltype(&g_error_free) error_free;
    decltype(&g_free) free;
    decltype(&g_dbus_error_is_remote_error) is_remote_error;
    decltype(&g_dbus_error_get_remote_error) remote_error_name;
    decltype(&g_dbus_error_strip_remote_error) strip_remote_error;
    decltype(&g_utf8_make_valid) utf8_make_valid;
};

Result<Gio> load_gio() {
    // Never unloaded: GLib cannot be unloaded safely.
    void* lib = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return fail(AppError::notification(::dlerror()));
    Gio gio{};
    bool missing = false;
    auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
        missing = missing || !fn;
    };
    bind(gio.address_for_bus, "g_dbus_address_get_for_bus_sync");
    bind(gio.connect, "g_dbus_connection_new_for_address_sync");
    bind(gio.call, "g_dbus_connection_call_sync");
    bind(gio.close, "g_dbus_connection_close_sync");
    bind(gio.object_unref, "g_object_unref");
    bind(gio.new_string, "g_variant_new_string");
    bind(gio.new_uint32, "g_variant_new_uint32");
    bind(gio.new_int32, "g_variant_new_int32");
    bind(gio.new_variant, "g_variant_new_variant");
    bind(gio.new_dict_entry, "g_variant_new_dict_entry");
    bind(gio.new_array, "g_variant_new_array");
    bind(gio.new_tuple, "g_variant_new_tuple");
    bind(gio.variant_unref, "g_variant_unref");
    bind(gio.error_free, "g_error_free");
    bind(gio.free, "g_free");
    bind(gio.is_remote_error, "g_dbus_error_is_remote_error");
    bind(gio.remote_error_name, "g_dbus_error_get_remote_error");
    bind(gio.strip_remote_error, "g_dbus_error_strip_remote_error");
    bind(gio.utf8_make_valid, "g_utf8_make_valid");
    if (missing) return fail(AppError::notification("libgio-2.0.so.0 lacks a needed function"));
    return gio;
}

Result<const Gio*> gio() {
    static const Result<Gio> loaded = load_gio();
    if (!loaded) return fail(loaded.error());
    return &*loaded;
}

// D-Bus errors from the far side arrive as "GDBus.Error:<name>: <text>";
// show them as "<name>: <text>".
AppError take_error(const Gio& g, GError* error) {
    if (!error) return AppError::notification("unknown D-Bus failure");
    std::string text;
    if (g.is_remote_error(error)) {
        gchar* name = g.remote_error_name(error);
        g.strip_remote_error(error);
        text = std::string(name ? name : "") + ": " + error->message;
        g.free(name);
    } else {
        text = error->message;
    }
    g.error_free(error);
    return AppError::notification(std::move(text));
}

// Strings on the bus must be UTF-8; GVariant refuses anything else.
GVariant* string_value(const Gio& g, const std::string& text) {
    gchar* fixed = g.utf8_make_valid(text.c_str(), -1);
    GVariant* v = g.new_string(fixed);
    g.free(fixed);
    return v;
}

// A private connection rather than the shared singleton: the singleton ends
// the process when the bus goes away, and nothing is kept between ticks.
Result<GDBusConnection*> open_session_bus(const Gio& g) {
    GError* error = nullptr;
    gchar* address = g.address_for_bus(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return fail(take_error(g, error));
    GDBusConnection* conn = g.connect(address,
                                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, nullptr, &error);
    g.free(address);
    if (!conn) return fail(take_error(g, error));
    return conn;
}

Status notify(const std::string& summary, const std::string& body) {
    auto loaded = gio();
    if (!loaded) return fail(loaded.error());
    const Gio& g = **loaded;
    auto conn = open_session_bus(g);
    if (!conn) return fail(conn.error());

    // (susssasa{sv}i): app name, replaces id, icon, summary, body, actions,
    // hints, expiration timeout.
    GVariant* hint = g.new_dict_entry(g.new_string("sound-name"), g.new_variant(g.new_string("bell")));
    GVariant* args[] = {
        g.new_string(kNotificationAppName),
        g.new_uint32(0),
        g.new_string(kNotificationIcon),
        string_value(g, summary),
        string_value(g, body),
        g.new_array(G_VARIANT_TYPE_STRING, nullptr, 0),
        g.new_array(nullptr, &hint, 1),
        g.new_int32(kNotificationTimeoutMs),
    };
    GVariant* params = g.new_tuple(args, std::size(args));

    GError* error = nullptr;
    // The returned id is not used, so any reply type is accepted: a server
    // that answers oddly has still shown the notification.
    GVariant* reply = g.call(*conn, kBusName, kObjectPath, kInterface, "Notify", params, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g.close(*conn, nullptr, nullptr);
    g.object_unref(*conn);
    if (!reply) return fail(take_error(g, error));
    g.variant_unref(reply);
    return {};
}

}  // namespace

std::string reminder_body(const CalendarEvent& event, int64_t minutes_before, std::optional<Instant> at) {
    if (minutes_before < 0 && event.all_day) return "All-day event reminder";
    LocalDateTime start = to_local(event.start_utc);
    std::string hm = format_hm(start.hour, start.minute);
    if (minutes_before < 0) return "Event in progress\nStarted at " + hm;
    if (at) {
        // Wide: a far-off start with a large offset must not overflow.
        using Wide = __int128;
        constexpr Wide kMinute = Wide{60} * 1'000'000;
        const Wide start_us = event.start_utc.time_since_epoch().count();
        const Wide now_us = at->time_since_epoch().count();
        const Wide late = now_us - (start_us - Wide{minutes_before} * kMinute);
        if (late > Wide{std::chrono::microseconds(kLateDeliveryLimit).count()}) {
            const Wide left = start_us - now_us;
            if (left > 0)
                return "Starts in " + std::to_string(static_cast<int64_t>((left + kMinute - 1) / kMinute)) +
                       " minutes\n" + hm;
            // Under a minute after the start the time passed rounds to none:
            // the on-time text says so better than "Started 0 minutes ago".
            if (const auto passed = static_cast<int64_t>(-left / kMinute); passed > 0)
                return "Started " + std::to_string(passed) + " minutes ago\n" + hm;
            return "Starts now\n" + hm;
        }
    }
    if (minutes_before > 0) return "Starts in " + std::to_string(minutes_before) + " minutes\n" + hm;
    return "Starts now\n" + hm;
}

Status send_reminder_notification(const CalendarEvent& event, int64_t minutes_before, std::optional<Instant> at) {
    auto shown = notify(event.title, reminder_body(event, minutes_before, at));
    if (!shown) return shown;
    play_alert_sound();
    return {};
}

Status send_notice(const std::string& summary, const std::string& body) { return notify(summary, body); }

const std::vector<std::vector<std::string>>& alert_sound_players() {
    static const std::vector<std::vector<std::string>> players = {
        {"canberra-gtk-play", "-i", "bell"},
        {"canberra-gtk-play", "-i", "message"},
        {"paplay", std::string(kSoundTheme) + "bell.oga"},
        {"pw-play", std::string(kSoundTheme) + "bell.oga"},
        {"paplay", std::string(kSoundTheme) + "complete.oga"},
        {"pw-play", std::string(kSoundTheme) + "complete.oga"},
    };
    return players;
}

void play_alert_sound() {
    for (const auto& argv : alert_sound_players()) {
        if (spawn_detached(argv, Stdio::Null)) return;
    }
}

}  // namespace pellor
