#include "reminders/notification.hpp"

#include <gio/gio.h>

#include "calendar/time.hpp"
#include "process.hpp"

namespace pellor {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kSoundTheme = "/usr/share/sounds/freedesktop/stereo/";

// D-Bus errors from the far side arrive as "GDBus.Error:<name>: <text>";
// show them as "<name>: <text>".
std::string client_message(GError* error) {
    if (g_dbus_error_is_remote_error(error)) {
        gchar* name = g_dbus_error_get_remote_error(error);
        g_dbus_error_strip_remote_error(error);
        std::string text = std::string(name ? name : "") + ": " + error->message;
        g_free(name);
        return text;
    }
    return error->message;
}

AppError take_error(GError* error) {
    AppError e = AppError::notification(error ? client_message(error) : "unknown D-Bus failure");
    if (error) g_error_free(error);
    return e;
}

// Strings on the bus must be UTF-8; GVariant refuses anything else.
std::string valid_text(const std::string& text) {
    gchar* fixed = g_utf8_make_valid(text.c_str(), -1);
    std::string out = fixed;
    g_free(fixed);
    return out;
}

// A private connection rather than the shared singleton: the singleton ends
// the process when the bus goes away, and nothing is kept between ticks.
Result<GDBusConnection*> open_session_bus() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return fail(take_error(error));
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!conn) return fail(take_error(error));
    return conn;
}

Status notify(const std::string& summary, const std::string& body) {
    auto conn = open_session_bus();
    if (!conn) return fail(conn.error());

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("bell"));
    GVariant* actions = g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0);
    GVariant* params = g_variant_new("(susss@asa{sv}i)", kNotificationAppName, 0u, kNotificationIcon,
                                     valid_text(summary).c_str(), valid_text(body).c_str(), actions,
                                     &hints, static_cast<gint32>(kNotificationTimeoutMs));

    GError* error = nullptr;
    // The returned id is not used, so any reply type is accepted: a server
    // that answers oddly has still shown the notification.
    GVariant* reply = g_dbus_connection_call_sync(*conn, kBusName, kObjectPath, kInterface, "Notify", params,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_dbus_connection_close_sync(*conn, nullptr, nullptr);
    g_object_unref(*conn);
    if (!reply) return fail(take_error(error));
    g_variant_unref(reply);
    return {};
}

}  // namespace

std::string reminder_body(const CalendarEvent& event, int64_t minutes_before) {
    if (minutes_before < 0 && event.all_day) return "All-day event reminder";
    LocalDateTime start = to_local(event.start_utc);
    std::string hm = format_hm(start.hour, start.minute);
    if (minutes_before < 0) return "Event in progress\nStarted at " + hm;
    if (minutes_before > 0) return "Starts in " + std::to_string(minutes_before) + " minutes\n" + hm;
    return "Starts now\n" + hm;
}

Status send_reminder_notification(const CalendarEvent& event, int64_t minutes_before) {
    auto shown = notify(event.title, reminder_body(event, minutes_before));
    if (!shown) return shown;
    play_alert_sound();
    return {};
}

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
