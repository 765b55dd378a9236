#include "calendar/month.hpp"

#include <cstdio>
#include <cstdlib>

#include "storage/database.hpp"

namespace pellor {

using namespace std::chrono;

namespace {

[[noreturn]] void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

Date same_day_in_year(Date d, int year_value) {
    year y{year_value};
    if (!y.ok()) return d;  // beyond the date library's years: stay put
    unsigned day_value = static_cast<unsigned>(d.day());
    for (;;) {
        Date r{y, d.month(), day{day_value}};
        if (r.ok() || day_value <= 1) return r;
        day_value--;
    }
}

}  // namespace

Date first_of_month(Date d) { return Date{d.year(), d.month(), day{1}}; }

bool week_starts_on_sunday(std::string_view week_start) { return week_start == "sunday"; }

MonthGrid month_grid(Date month, bool week_starts_sunday) {
    Date first = first_of_month(month);
    if (!first.ok()) stop("valid first day");
    int w = weekday_from_monday(first);
    int offset = w;
    if (week_starts_sunday) offset = w == 6 ? 0 : w + 1;
    Date start = step_days(first, -offset).value_or(first);
    MonthGrid grid{};
    for (int i = 0; i < 42; i++) {
        auto d = step_days(start, i);
        if (!d) stop("valid grid day");
        // Six weeks never reach the same month of another year, so the month
        // number alone decides.
        grid[i] = DayCell{*d, d->month() == first.month()};
    }
    return grid;
}

Date previous_month(Date first) {
    year_month ym = year_month{first.year(), first.month()} - months{1};
    Date r{ym.year(), ym.month(), day{1}};
    if (!r.ok()) stop("valid previous month");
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
    if (!r) stop("valid next month");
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

namespace {

// Only the start instants: the marked days need nothing else, and reading
// whole events with their reminders for a busy month costs several times
// more than this.
bool load_event_days(EventStore& store, Date first, Date last, DateSet& out) {
    auto s = store.connection().cached(
        "SELECT e.start_utc FROM events e WHERE e.deleted = 0"
        " AND datetime(e.start_utc) <= datetime(?2) AND datetime(e.end_utc) >= datetime(?1)");
    if (!s) return false;
    (*s)->bind(1, format_timestamp(date_at_utc(first))).bind(2, format_timestamp(date_at_utc(last, 23, 59, 59)));
    std::vector<Instant> starts;
    for (;;) {
        auto row = (*s)->step();
        if (!row) return false;
        if (!*row) break;
        auto t = parse_timestamp((*s)->text(0));
        if (!t) {
            (*s)->reset();
            return false;
        }
        starts.push_back(*t);
    }
    out.reserve(starts.size());
    for (Instant t : starts) out.insert(local_date(t));
    return true;
}

}  // namespace

VisibleEvents load_visible_events(const std::filesystem::path& database_file, Date selected, Date month) {
    VisibleEvents out;
    auto store = EventStore::open(database_file);
    if (!store) return out;
    (void)store->purge_ended_local_events(now_utc());

    // The ranges are UTC days, not converted from local time.
    if (auto day = store->events_in_range(date_at_utc(selected), date_at_utc(selected, 23, 59, 59)))
        out.day_events = std::move(*day);

    Date first = first_of_month(month);
    if (!first.ok()) stop("valid first day");
    Date last = first;
    if (auto next = following_month(first))
        if (auto d = step_days(*next, -1)) last = *d;
    if (!load_event_days(*store, first, last, out.event_days)) out.event_days.clear();
    return out;
}

}  // namespace pellor
