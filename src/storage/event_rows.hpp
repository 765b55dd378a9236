#pragma once
// The events and reminders columns as the store reads them, for the store's
// own queries in more than one file.
#include "calendar/event.hpp"
#include "storage/sqlite.hpp"
#include "support/error.hpp"

#define EVENT_COLUMNS                                                                             \
    "id, uid, calendar_id, title, description, location, start_utc, end_utc, all_day, timezone, " \
    "recurrence_json, created_at, updated_at, source, external_etag, remote_url, dirty, deleted"
#define EVENT_COLUMNS_E                                                                                 \
    "e.id, e.uid, e.calendar_id, e.title, e.description, e.location, e.start_utc, e.end_utc, "          \
    "e.all_day, e.timezone, e.recurrence_json, e.created_at, e.updated_at, e.source, e.external_etag, " \
    "e.remote_url, e.dirty, e.deleted"

namespace pellor {

// An event row of EVENT_COLUMNS starting at column `base`, without its
// reminders.
Result<CalendarEvent> read_event_row(const sql::Statement& s, int base);
// id, event_id, minutes_before, fired_at starting at column `base`.
Result<ReminderRecord> read_reminder_row(const sql::Statement& s, int base);

}  // namespace pellor
