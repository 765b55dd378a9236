#pragma once
// One sync of one CalDAV calendar: what changed on the server is written
// here, one resource per short transaction, then what changed here is sent
// back with its ETag. The server's version wins a conflict; the version made
// here is kept as a copy in the Local calendar.
#include <chrono>
#include <optional>

#include "calendar/time.hpp"
#include "storage/database.hpp"
#include "storage/sync_state.hpp"
#include "sync/caldav_client.hpp"
#include "sync/sync_module.hpp"

namespace pellor {

// How long a calendar rests after its Nth failure in a row (N from 1):
// doubling from a minute, at most six hours, and never less than the
// server's Retry-After.
std::chrono::seconds retry_delay(int64_t failures_in_a_row, std::optional<std::chrono::seconds> retry_after);

// Pulls, then pushes, and records the outcome on the calendar (last sync,
// error, failures, retry time) and in the sync log. Never fails as a
// whole: an error is the report's.
CalendarSyncReport sync_caldav_calendar(EventStore& store, CalDavClient& client, const RemoteCalendar& calendar);

}  // namespace pellor
