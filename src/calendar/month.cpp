/*
 * Does month arithmetic on calendar dates: month_grid lays six weeks around a month's first day,
 * and the other functions step by month, year or day. Where a month or grid day would be invalid
 * the code stops on a broken invariant, while step_days returns nothing and the year steps keep
 * the date they were given.
 */
#include "calendar/month.hpp"

#include "support/error.hpp"

namespace pellor {

using namespace std::chrono;

namespace {

Date same_day_in_year(Date d, int year_value) {
    year y{year_value};
    if (!y.ok()) return d;  // beyond the date library's years: stay put
    unsigned day_value = static_cast<unsigned>(d.day());
    for (;;) {
        Date r{y, d.month(), day{day_value}};
        // From 29 February 2024 to 2025, day 29 fails and day 28 is returned; the test for 1 ends
        // the loop even if the month itself is invalid.
        if (r.ok() || day_value <= 1) return r;
        day_value--;
    }
}

}  // namespace

Date first_of_month(Date d) { return Date{d.year(), d.month(), day{1}}; }

bool week_starts_on_sunday(std::string_view week_start) { return week_start == "sunday"; }

MonthGrid month_grid(Date month, bool week_starts_sunday) {
    Date first = first_of_month(month);
    if (!first.ok()) broken_invariant("valid first day");
    int w = weekday_from_monday(first);
    int offset = w;
    // Days to go back from the first to the row's start: a first on Wednesday (2) gives 2 for
    // Monday weeks and 3 for Sunday weeks, and a Sunday first gives 0.
    if (week_starts_sunday) offset = w == 6 ? 0 : w + 1;
    Date start = step_days(first, -offset).value_or(first);
    MonthGrid grid{};
    for (int i = 0; i < 42; i++) {
        auto d = step_days(start, i);
        if (!d) broken_invariant("valid grid day");
        // Six weeks never reach the same month of another year, so the month
        // number alone decides.
        grid[i] = DayCell{*d, d->month() == first.month()};
    }
    return grid;
}

Date previous_month(Date first) {
    // Arithmetic on year and month carries over the year, so January becomes December of the year
    // before.
    year_month ym = year_month{first.year(), first.month()} - months{1};
    Date r{ym.year(), ym.month(), day{1}};
    if (!r.ok()) broken_invariant("valid previous month");
    return r;
}

namespace {
std::optional<Date> following_month(Date first) {
    year_month ym = year_month{first.year(), first.month()} + months{1};
    Date r{ym.year(), ym.month(), day{1}};
    if (!r.ok()) return std::nullopt;
    return r;
}
}  // namespace

Date next_month(Date first) {
    auto r = following_month(first);
    if (!r) broken_invariant("valid next month");
    return *r;
}

Date same_day_previous_year(Date d) { return same_day_in_year(d, static_cast<int>(d.year()) - 1); }
Date same_day_next_year(Date d) { return same_day_in_year(d, static_cast<int>(d.year()) + 1); }

std::optional<Date> step_days(Date d, int64_t n) {
    // Wider than any representable span; keeps the addition from overflowing.
    constexpr int64_t kSpan = 30'000'000;
    if (n > kSpan || n < -kSpan || !d.ok()) return std::nullopt;
    return add_days(d, n);
}

}  // namespace pellor
