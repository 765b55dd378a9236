#pragma once
// What the user sees and hears for one due reminder: a desktop notification
// over the session bus, then a short alert sound.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calendar/event.hpp"
#include "support/error.hpp"

namespace pellor {

inline constexpr const char* kNotificationAppName = "Pellor Calendar";
inline constexpr const char* kNotificationIcon = "x-office-calendar";
inline constexpr int kNotificationTimeoutMs = 8000;

// Beyond this, a reminder before the start says how long is actually left.
inline constexpr std::chrono::seconds kLateDeliveryLimit{60};

// The body for a reminder `minutes_before` the event's start (negative:
// after it), with the start in local "%H:%M". Delivered at `at`, more than
// kLateDeliveryLimit after its time, it tells the minutes left or passed.
std::string reminder_body(const CalendarEvent& event, int64_t minutes_before, std::optional<Instant> at = std::nullopt);

// One synchronous Notify call; on success the alert sound is started. A
// failure is a Notification error carrying the D-Bus client's message; the
// sound never changes the result.
Status send_reminder_notification(const CalendarEvent& event, int64_t minutes_before,
                                  std::optional<Instant> at = std::nullopt);

// A notice without a sound (a calendar that cannot be synced, say).
Status send_notice(const std::string& summary, const std::string& body);

// The sound players in the order they are tried: program, then arguments.
const std::vector<std::vector<std::string>>& alert_sound_players();

// Starts the first player that can be started and leaves it running on its
// own. Nothing is reported when none can be started.
void play_alert_sound();

}  // namespace pellor
