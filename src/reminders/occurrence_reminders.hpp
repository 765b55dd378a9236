#pragma once
// The reminders of repeating events, due per occurrence: each series is
// expanded around the tick time, moved instances bring their own reminders
// to the occurrences they move, and what was delivered is recorded per
// occurrence instead of in the reminder row.
#include <cstdint>
#include <optional>
#include <vector>

#include "calendar/event.hpp"
#include "calendar/time.hpp"
#include "storage/database.hpp"
#include "support/error.hpp"

namespace pellor {

// The catch-up window after an occurrence has ended.
inline constexpr std::chrono::seconds kReminderGrace{300};

// One reminder to deliver now: of a single event, or of one occurrence.
struct PendingReminder {
    ReminderRecord reminder;
    // The row that is shown, with this occurrence's start and end.
    CalendarEvent event;
    // The occurrence's RECURRENCE-ID, which keys its delivery record; none
    // for a single event, whose reminder row records its own delivery.
    std::optional<Instant> occurrence;
    // Older delivery records of the same reminder that can go with this one.
    std::optional<Instant> forget_before;
};

struct SeriesReminders {
    std::vector<PendingReminder> due;  // by occurrence start
    // The earliest moment after now at which a reminder of a repeating event
    // could fall due (to the second, possibly early); none: never.
    std::optional<Instant> next;
    int64_t created = 0;  // start reminders given to repeating events
};

// The undelivered reminders of series and moved instances due at `now`, by
// the same rules as single events: due from their time, late while their
// occurrence has not ended, then only within kReminderGrace. An occurrence
// without reminders gets its row's start reminder, as a single event does.
Result<SeriesReminders> series_reminders(EventStore& store, Instant now);

}  // namespace pellor
