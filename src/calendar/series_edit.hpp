#pragma once
// Changing a repeating event from the editor: the few rules a person picks
// from a list, and the entries that exclude, move or follow one occurrence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/recurrence.hpp"
#include "calendar/time.hpp"
#include "calendar/zones.hpp"

namespace pellor {

// Custom is any stored rule the list cannot say (BYDAY lists, COUNT, UNTIL,
// INTERVAL, ...): the editor keeps it as it is.
enum class RepeatChoice { Never, Daily, Weekly, Monthly, Yearly, Custom };

// The choice a stored recurrence reads as. RDATEs or EXDATEs alone (no
// rule) read as Custom, since Never would drop them.
RepeatChoice repeat_choice_of(const Recurrence& recurrence);
// The rule text of a plain choice ("FREQ=WEEKLY"); none for Never and Custom.
std::optional<std::string> repeat_rule(RepeatChoice choice);

// The value naming one occurrence as the expander matches it: a UTC time
// (20260310T140000Z) for a timed series, the date in the series' zone
// (20260310) for an all-day one.
std::string occurrence_value(Instant recurrence_id, bool all_day, const Zone& series_zone);
// "EXDATE:20260310T140000Z" / "EXDATE;VALUE=DATE:20260310".
std::string exdate_entry(Instant recurrence_id, bool all_day, const Zone& series_zone);
// "RECURRENCE-ID:..." in the same forms, as a moved instance keeps it.
std::string recurrence_id_entry_for(Instant recurrence_id, bool all_day, const Zone& series_zone);
// The stored key of the moved instance that an entry names.
std::string moved_instance_uid(std::string_view series_uid, std::string_view recurrence_id_entry);

// The entry with each of its date-times moved by `wall_delta` seconds of
// wall-clock time in `zone` (UTC values stay UTC, written ones stay
// written); dates and values it cannot read are kept as they are.
std::string shift_entry(std::string_view entry, int64_t wall_delta, const Zone& zone);

}  // namespace pellor
