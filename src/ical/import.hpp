#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/event.hpp"
#include "calendar/time.hpp"
#include "support/error.hpp"
#include "calendar/zones.hpp"
#include "config/paths.hpp"

namespace pellor {

// Imports every VEVENT of the file into the local calendar and prints the count.
Status import_ics(const AppPaths& paths, const std::filesystem::path& file);

// Reads the file and turns its VEVENTs into events of the given calendar,
// in file order. Touches no store.
Result<std::vector<CalendarEvent>> parse_ics_events(const std::filesystem::path& file, int64_t calendar_id);
// The same, collecting what the user should hear about a file that still
// imports (an unknown time zone) into `notes`.
Result<std::vector<CalendarEvent>> parse_ics_events(const std::filesystem::path& file, int64_t calendar_id,
                                                    std::vector<std::string>* notes);

// The same on text already in memory; `now` becomes every event's creation
// and update time.
Result<std::vector<CalendarEvent>> parse_ics_text(std::string_view text, int64_t calendar_id, Instant now);
Result<std::vector<CalendarEvent>> parse_ics_text(std::string_view text, int64_t calendar_id, Instant now,
                                                  std::vector<std::string>* notes);

// Whether a malformed component of that name, at that depth (1: in the
// VCALENDAR), is left out with a note instead of refusing the file: the
// components the import does not take (to-dos, journal entries, free/busy,
// unknown X- blocks). A broken VEVENT or VTIMEZONE still fails it.
bool import_skips_component(std::string_view name, size_t depth);

// A DTSTART or DTEND value: an eight-byte date (local midnight, as all-day
// events are kept), an RFC 3339 date-time, a basic date-time with Z (UTC),
// or one without (wall-clock time in `zone`; the local zone by default).
Result<Instant> parse_ics_datetime(std::string_view value);
Result<Instant> parse_ics_datetime(std::string_view value, const Zone& zone);

// An RFC 5545 duration ("-P1DT2H", "P2W", "PT900S") in seconds.
std::optional<int64_t> parse_ics_duration(std::string_view value);

// Whole minutes before the start for a trigger duration measured from the
// start (negative: after it), rounded so the reminder never comes late.
std::optional<int64_t> parse_trigger_minutes(std::string_view value);

// Files larger than this are refused before they are read whole.
inline constexpr size_t kMaxIcsFileBytes = size_t{256} << 20;

}  // namespace pellor
