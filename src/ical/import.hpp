#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "calendar/event.hpp"
#include "calendar/time.hpp"
#include "error.hpp"
#include "paths.hpp"

namespace pellor {

// Imports every VEVENT of the file into the local calendar and prints the count.
Status import_ics(const AppPaths& paths, const std::filesystem::path& file);

// Reads the file and turns its VEVENTs into events of the given calendar,
// in file order. Touches no store.
Result<std::vector<CalendarEvent>> parse_ics_events(const std::filesystem::path& file, int64_t calendar_id);

// The same on text already in memory; `now` becomes every event's creation
// and update time.
Result<std::vector<CalendarEvent>> parse_ics_text(std::string_view text, int64_t calendar_id, Instant now);

// A DTSTART or DTEND value: an eight-byte date (midnight UTC), an RFC 3339
// date-time, or a basic date-time with or without Z (read as UTC).
Result<Instant> parse_ics_datetime(std::string_view value);

// Minutes before the start for a "-PT<n>M" trigger; none for any other form.
std::optional<int64_t> parse_trigger_minutes(std::string_view value);

// Files larger than this are refused before they are read whole.
inline constexpr size_t kMaxIcsFileBytes = size_t{256} << 20;

}  // namespace pellor
