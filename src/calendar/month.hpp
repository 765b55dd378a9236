#pragma once
// The six-week month grid and the navigation steps between months and years.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "calendar/event.hpp"
#include "calendar/time.hpp"

namespace pellor {

struct DayCell {
    Date date;
    bool in_month = false;
    bool operator==(const DayCell&) const = default;
};

// 42 consecutive days, seven per week row.
using MonthGrid = std::array<DayCell, 42>;

Date first_of_month(Date d);
// Only the exact text "sunday" starts the week on Sunday.
bool week_starts_on_sunday(std::string_view week_start);
MonthGrid month_grid(Date month, bool week_starts_sunday);

// First day of the month before / after the month of `first`.
Date previous_month(Date first);
Date next_month(Date first);
// Same month and day one year earlier / later; a day the month lacks
// (29 February) steps down until it exists.
Date same_day_previous_year(Date d);
Date same_day_next_year(Date d);
// d plus n days, or nothing outside the representable range.
std::optional<Date> step_days(Date d, int64_t n);

struct DateHash {
    size_t operator()(const Date& d) const noexcept {
        return std::hash<long long>{}(std::chrono::sys_days{d}.time_since_epoch().count());
    }
};
using DateSet = std::unordered_set<Date, DateHash>;

}  // namespace pellor
