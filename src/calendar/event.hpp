#pragma once
// In-memory forms of the calendar, event and reminder rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/recurrence.hpp"
#include "calendar/time.hpp"
#include "support/error.hpp"

namespace pellor {

enum class EventSource { Local, CalDav, Ics };

const char* event_source_text(EventSource s);
// "caldav" and "ics" exactly; everything else is Local.
EventSource event_source_from_text(std::string_view text);

struct ReminderRecord {
    std::optional<int64_t> id;
    std::optional<int64_t> event_id;
    int64_t minutes_before = 0;
    std::optional<Instant> fired_at;
    bool operator==(const ReminderRecord&) const = default;
};

struct CalendarEvent {
    std::optional<int64_t> id;
    std::string uid;
    int64_t calendar_id = 0;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> location;
    Instant start_utc{};
    Instant end_utc{};
    bool all_day = false;
    std::optional<std::string> timezone;
    Recurrence recurrence;
    Instant created_at{};
    Instant updated_at{};
    EventSource source = EventSource::Local;
    std::optional<std::string> external_etag;
    std::optional<std::string> remote_url;
    bool dirty = false;
    bool deleted = false;
    std::vector<ReminderRecord> reminders;

    // A new local event: fresh uid, one hour long, a 10-minute reminder.
    static CalendarEvent create(int64_t calendar_id, std::string title, Instant start);
    Status validate() const;

    bool operator==(const CalendarEvent&) const = default;
};

struct CalendarRecord {
    int64_t id = 0;
    std::string name;
    EventSource source = EventSource::Local;
    std::optional<std::string> remote_url;
    std::optional<std::string> color;
    bool enabled = true;
};

struct DueReminder {
    ReminderRecord reminder;
    CalendarEvent event;
};

// Random version-4 UUID, lower-case hyphenated.
std::string new_uuid_v4();

}  // namespace pellor
