#include "calendar/event.hpp"

#include <uuid/uuid.h>

#include "calendar/zones.hpp"
#include "support/text.hpp"

namespace pellor {

const char* event_source_text(EventSource s) {
    switch (s) {
        case EventSource::Local: return "local";
        case EventSource::CalDav: return "caldav";
        case EventSource::Ics: return "ics";
    }
    return "local";
}

EventSource event_source_from_text(std::string_view text) {
    if (text == "caldav") return EventSource::CalDav;
    if (text == "ics") return EventSource::Ics;
    return EventSource::Local;
}

std::string new_uuid_v4() {
    uuid_t u;
    uuid_generate_random(u);
    char buf[37];
    uuid_unparse_lower(u, buf);
    return buf;
}

CalendarEvent CalendarEvent::create(int64_t calendar_id, std::string title, Instant start) {
    CalendarEvent e;
    e.uid = new_uuid_v4() + "@pellor-calendar";
    e.calendar_id = calendar_id;
    e.title = std::move(title);
    e.start_utc = start;
    e.end_utc = start + std::chrono::seconds(3600);
    e.all_day = false;
    // The local zone by name keeps a repeating event at its local hour on
    // both sides of a daylight-saving change; 'UTC' stands for local time
    // where the zone has no name.
    e.timezone = local_zone_name().value_or("UTC");
    Instant now = now_utc();
    e.created_at = now;
    e.updated_at = now;
    e.source = EventSource::Local;
    e.dirty = true;
    e.deleted = false;
    e.reminders.push_back(ReminderRecord{std::nullopt, std::nullopt, 10, std::nullopt});
    return e;
}

Status CalendarEvent::validate() const {
    if (trim_unicode(title).empty()) return fail(AppError::configuration("event title cannot be empty"));
    if (end_utc < start_utc) return fail(AppError::configuration("event end must be equal to or after start"));
    return {};
}

}  // namespace pellor
