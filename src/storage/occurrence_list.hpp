#pragma once
// Every occurrence of the stored events over a stretch of time: single
// events as they are, series expanded, moved instances in place of the
// occurrences they move.
#include <optional>
#include <vector>

#include "calendar/event.hpp"
#include "calendar/occurrences.hpp"
#include "calendar/time.hpp"
#include "storage/database.hpp"
#include "support/error.hpp"

namespace pellor {

struct ListedOccurrence {
    // The row shown (the series, its moved instance or a single event), with
    // start_utc and end_utc set to this occurrence's.
    CalendarEvent event;
    // The start the series gives it, for every occurrence of a series and for
    // a moved instance; none for a single event.
    std::optional<Instant> recurrence_id;
    // For all-day occurrences: the first date and the day after the last,
    // as the viewer's zone reads them.
    Date first_day{};
    Date end_day{};
};

struct OccurrenceQuery {
    bool enabled_calendars_only = false;
    const Zone* viewer_zone = nullptr;  // nullptr: the local zone
};

// The occurrences overlapping [from, to), all-day first, then by start, then
// by title. A rule that cannot be read gives its event's first occurrence.
Result<std::vector<ListedOccurrence>> list_occurrences(EventStore& store, Instant from, Instant to,
                                                       const OccurrenceQuery& query = {});

// The same over events already read: `events` holds the single events, the
// series and their moved instances.
std::vector<ListedOccurrence> occurrences_of(std::vector<CalendarEvent> events, Instant from, Instant to,
                                             const Zone* viewer_zone = nullptr);

// Logs, once per series and process, that a cap cut its expansion short.
void note_expansion_cut(const CalendarEvent& series);

// The order above.
bool listed_before(const ListedOccurrence& a, const ListedOccurrence& b);

}  // namespace pellor
