#pragma once
// An RRULE value read into its parts, so that the occurrence expander never
// looks at text again. Reading is strict: a rule we cannot read exactly is
// an error, and the series then keeps its first occurrence only.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace pellor {

// Coarsest last, so that "finer than" is a comparison.
enum class Frequency { Secondly, Minutely, Hourly, Daily, Weekly, Monthly, Yearly };

// A BYDAY entry: a weekday (Monday 0 .. Sunday 6) and its ordinal within
// the month or year (0 for every such weekday, negative from the end).
struct WeekdayNum {
    int ordinal = 0;
    int weekday = 0;
    bool operator==(const WeekdayNum&) const = default;
};

// UNTIL as written: a date, a wall-clock date-time in the series' zone, or
// a UTC date-time.
struct RuleUntil {
    enum class Kind { Date, Floating, Utc };
    Kind kind = Kind::Date;
    int64_t days = 0;     // days since 1970-01-01
    int64_t seconds = 0;  // seconds into that day (0 for a date)
    bool operator==(const RuleUntil&) const = default;
};

struct RecurrenceRule {
    Frequency freq = Frequency::Yearly;
    int64_t interval = 1;
    std::optional<int64_t> count;
    std::optional<RuleUntil> until;
    int week_start = 0;  // Monday 0 .. Sunday 6
    std::vector<int> by_second, by_minute, by_hour;
    std::vector<WeekdayNum> by_day;
    std::vector<int> by_month_day, by_year_day, by_week_no, by_month, by_set_pos;
    bool operator==(const RecurrenceRule&) const = default;
};

// Parts in any order and case; X- parts are skipped. A missing FREQ, an
// unknown part, a part given twice, a value out of its range, or COUNT
// together with UNTIL fail with a text saying which.
Result<RecurrenceRule> parse_rrule(std::string_view text);

}  // namespace pellor
