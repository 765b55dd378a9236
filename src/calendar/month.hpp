#pragma once
// The six-week month grid, the navigation steps and the loader of the
// events a displayed month and a selected day need.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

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

struct VisibleEvents {
    std::vector<CalendarEvent> day_events;
    DateSet event_days;
};

// Purges ended local events, then reads the events of the selected local
// day and marks every day of the month's grid whose own list would not be
// empty (each day of a multi-day event). Days are local days in the zone in
// force. Never fails: errors give empty results.
VisibleEvents load_visible_events(const std::filesystem::path& database_file, Date selected, Date month);
// The same at a given current time (the purge's reference).
VisibleEvents load_visible_events(const std::filesystem::path& database_file, Date selected, Date month,
                                  Instant now);

// Builds the in-memory index the loads above keep, ahead of the next load;
// safe on another thread (a load meanwhile waits for it).
void warm_visible_events(const std::filesystem::path& database_file);

// A load done ahead of time, for the day it was done for.
struct PreloadedEvents {
    Date selected;
    Date month;
    VisibleEvents events;
};
// Today's day and month, loaded now.
PreloadedEvents preload_today(const std::filesystem::path& database_file);

}  // namespace pellor
