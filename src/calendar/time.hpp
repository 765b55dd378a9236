#pragma once
// Instants, calendar dates and the local time zone.
//
// The local zone is read through the C library, which honours TZ (zone names
// and POSIX rules alike) and falls back to the system zone.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pellor {

// Microseconds in 64 bits: every instant of years 1 to 9999 and far beyond,
// so birthdays of unknown year (1604) and open ends (9999) fit. Every
// conversion into an Instant checks its range.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;
using Date = std::chrono::year_month_day;

Instant now_utc();

// RFC 3339 in UTC with "+00:00", a fraction only when non-zero (3, 6 or 9
// digits), signed years outside 0..9999.
std::string format_timestamp(Instant t);
// Accepts any RFC 3339 text: T, t or space; optional fraction; Z, z or offset.
std::optional<Instant> parse_timestamp(std::string_view text);

// The UTC instant of a date and time of day; the date must lie within the
// Instant range (see checked_date_at_utc otherwise).
Instant date_at_utc(Date d, int hour = 0, int minute = 0, int second = 0);
std::optional<Instant> checked_date_at_utc(Date d, int hour = 0, int minute = 0, int second = 0);
Date utc_date(Instant t);

// Re-reads TZ. Tests call it after changing the variable.
void reload_local_zone();
// The local wall-clock date and time of an instant.
struct LocalDateTime {
    Date date;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
LocalDateTime to_local(Instant t);
Date local_date(Instant t);
Date local_today();
// The UTC instant of a local wall-clock time, or none when the hour or
// minute is out of range, or the local time is skipped or repeated.
std::optional<Instant> local_to_utc(Date d, int hour, int minute);
// The first instant of the local day d: its midnight, or where the clocks
// jump past a skipped midnight; none outside the Instant range.
std::optional<Instant> local_day_start(Date d);

// Date arithmetic that yields nothing outside the representable range
// (years -32767..32767 as the date library keeps them).
std::optional<Date> add_days(Date d, long long n);
// Monday = 0 .. Sunday = 6.
int weekday_from_monday(Date d);

// "%Y-%m-%d" and "%H:%M".
std::string format_date(Date d);
std::string format_hm(int hour, int minute);

}  // namespace pellor
