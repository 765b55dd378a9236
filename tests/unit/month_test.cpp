/*
 * Checks the month grid and date steps, then what load_visible_events gives for a selected day and
 * a displayed month. The grid tests are plain calculations; the database tests write events
 * through EventStore into a temporary directory and load them back. Expected values come from
 * hand-written tables, from range queries on the store, or from loading a copy of the file. Files
 * in WAL mode are read directly and the others through an index kept in memory between loads, so
 * several tests run both ways and compare. Where a test sets a LocalZone, it does so before
 * storing or loading, because local midnights decide which day an event belongs to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "calendar/month.hpp"
#include "storage/visible_events.hpp"
#include "storage/database.hpp"
#include "temp_dir.hpp"
#include "zone.hpp"

using namespace pellor;
using namespace std::chrono;
using pellor::test::ScopedEnv;
using pellor::test::TempDir;

namespace {

using pellor::test::LocalZone;
using pellor::test::ymd;

}  // namespace

TEST(MonthGrid, FirstAndLastCellsAndLeadingDays) {
    // The month may be given as any day in it. The cells always add up to 42: March 2026 from a
    // Monday has 6 leading days, 31 of its own and 5 trailing, ending on 5 April; from a Sunday it
    // has 0, 31 and 11, ending on 11 April.
    struct Case {
        Date month;
        bool sunday;
        Date first;
        Date last;
        int leading;
        int in_month;
    } cases[] = {
        {ymd(2026, 3, 17), false, ymd(2026, 2, 23), ymd(2026, 4, 5), 6, 31},   // March 2026 starts on a Sunday
        {ymd(2026, 3, 1), true, ymd(2026, 3, 1), ymd(2026, 4, 11), 0, 31},
        {ymd(2021, 2, 10), false, ymd(2021, 2, 1), ymd(2021, 3, 14), 0, 28},  // 28 in the month, 14 trailing
        {ymd(2021, 2, 10), true, ymd(2021, 1, 31), ymd(2021, 3, 13), 1, 28},
        {ymd(2024, 12, 31), false, ymd(2024, 11, 25), ymd(2025, 1, 5), 6, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(format_date(c.month) + (c.sunday ? " sunday" : " monday"));
        MonthGrid g = month_grid(c.month, c.sunday);
        EXPECT_EQ(g.front().date, c.first);
        EXPECT_EQ(g.back().date, c.last);
        int leading = 0, in_month = 0;
        for (const auto& cell : g) {
            // Cells outside the month count as leading only until the first cell inside it, so the
            // trailing days are left out.
            if (cell.in_month) in_month++;
            else if (in_month == 0) leading++;
        }
        EXPECT_EQ(leading, c.leading);
        EXPECT_EQ(in_month, c.in_month);
    }
}

TEST(MonthGrid, EveryMonthIsSixConsecutiveWeeksFromTheWeekStart) {
    for (bool sunday : {false, true}) {
        // Runs through the 72 months from January 2023 to December 2028, which include two leap
        // years.
        for (Date m = ymd(2023, 1, 1); m < ymd(2029, 1, 1); m = next_month(m)) {
            MonthGrid g = month_grid(m, sunday);
            ASSERT_EQ(g.size(), 42u);
            EXPECT_EQ(weekday_from_monday(g[0].date), sunday ? 6 : 0) << format_date(m);
            // Together these two lines put the first cell 0 to 6 days before the first of the
            // month, so the first row always holds that day.
            EXPECT_LE(g[0].date, m);
            EXPECT_TRUE(g[0].date > *step_days(m, -7));
            for (size_t i = 1; i < g.size(); i++) ASSERT_EQ(g[i].date, *step_days(g[i - 1].date, 1));
            // Comparing the month without the year is enough, since 42 consecutive days cannot
            // reach the same month of another year.
            for (const auto& cell : g) EXPECT_EQ(cell.in_month, cell.date.month() == m.month());
        }
    }
}

// The setting is matched as it stands, with no trimming and no folding of case; any other value,
// the empty one included, means a Monday start.
TEST(MonthGrid, OnlyTheExactWordSundayStartsOnSunday) {
    struct Case {
        const char* value;
        bool sunday;
    } cases[] = {{"sunday", true}, {"Sunday", false}, {"monday", false}, {" sunday", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(week_starts_on_sunday(c.value), c.sunday) << c.value;
}

TEST(MonthSteps, MonthsAndYears) {
    EXPECT_EQ(first_of_month(ymd(2024, 2, 29)), ymd(2024, 2, 1));
    EXPECT_EQ(previous_month(ymd(2025, 1, 1)), ymd(2024, 12, 1));
    EXPECT_EQ(next_month(ymd(2025, 12, 1)), ymd(2026, 1, 1));
    EXPECT_EQ(next_month(ymd(2024, 1, 1)), ymd(2024, 2, 1));

    // 29 February falls back to the 28th in a common year, but 28 February stays the 28th in a
    // leap year. So a step forward and back need not return to the start: 29 February 2024 goes to
    // 28 February 2025 and then to 28 February 2024.
    struct Case {
        Date from;
        Date previous;
        Date next;
    } cases[] = {
        {ymd(2024, 2, 29), ymd(2023, 2, 28), ymd(2025, 2, 28)},
        {ymd(2025, 3, 31), ymd(2024, 3, 31), ymd(2026, 3, 31)},
        {ymd(2023, 2, 28), ymd(2022, 2, 28), ymd(2024, 2, 28)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_day_previous_year(c.from), c.previous) << format_date(c.from);
        EXPECT_EQ(same_day_next_year(c.from), c.next) << format_date(c.from);
    }
}

TEST(MonthSteps, DayStepsYieldNothingOutOfRange) {
    EXPECT_EQ(step_days(ymd(2025, 12, 31), 1), ymd(2026, 1, 1));
    EXPECT_EQ(step_days(ymd(2024, 3, 1), -1), ymd(2024, 2, 29));
    // The years 32767 and -32767 are the limits of std::chrono::year, so one day further has no
    // date and the result is empty.
    EXPECT_EQ(step_days(ymd(32767, 12, 31), 1), std::nullopt);
    EXPECT_EQ(step_days(ymd(-32767, 1, 1), -1), std::nullopt);
    // Adding this count to a positive day number would overflow, so the range has to be checked
    // without doing the plain addition first.
    EXPECT_EQ(step_days(ymd(2025, 1, 1), std::numeric_limits<int64_t>::max()), std::nullopt);
    EXPECT_EQ(step_days(ymd(2025, 1, 1), std::numeric_limits<int64_t>::min()), std::nullopt);
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty directory and no
// database. The helpers open the store by path and keep no connection between calls.
class VisibleEventsTest : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir because it is built from it. Nothing here makes the data directory, so
    // the first open of the store has to.
    fs::path db = dir / "data/calendar.db";

    // Saves one event over a connection that closes on return, so a later load meets a file
    // changed by somebody else. A failed save is reported as a test failure and gives the id 0.
    int64_t store(const std::string& title, Instant start, Instant end, EventSource source = EventSource::Local,
                  bool all_day = false, std::vector<int64_t> reminders = {}) {
        auto s = EventStore::open(db);
        EXPECT_TRUE(s);
        auto e = CalendarEvent::create(1, title, start);
        e.end_utc = end;
        e.all_day = all_day;
        e.source = source;
        // Drops whatever reminders create may have set, so that the event has exactly those passed
        // in.
        e.reminders.clear();
        for (auto m : reminders) e.reminders.push_back({std::nullopt, std::nullopt, m, std::nullopt});
        auto id = s->upsert_event(e);
        EXPECT_TRUE(id) << (id ? "" : id.error().debug());
        return id.value_or(0);
    }

    // Keeps the order of day_events, so comparing with a list of titles checks the sorting as
    // well.
    static std::vector<std::string> titles(const VisibleEvents& v) {
        std::vector<std::string> out;
        for (const auto& e : v.day_events) out.push_back(e.title);
        return out;
    }
};

TEST_F(VisibleEventsTest, AnEventWestOfUtcIsListedAndMarkedOnItsLocalDay) {
    // A POSIX zone string counts the hours to add to local time to reach UTC, so the 3 here means
    // three hours behind UTC.
    LocalZone zone("<-03>3");
    // 22:00 local on 14 March is 01:00 UTC on 15 March.
    store("late", date_at_utc(ymd(2031, 3, 15), 1, 0), date_at_utc(ymd(2031, 3, 15), 2, 0));
    // All day on 14 March: local midnight to local midnight.
    store("all day", date_at_utc(ymd(2031, 3, 14), 3, 0), date_at_utc(ymd(2031, 3, 15), 3, 0), EventSource::Local,
          true, {30});

    auto on14 = load_visible_events(db, ymd(2031, 3, 14), ymd(2031, 3, 1));
    auto on15 = load_visible_events(db, ymd(2031, 3, 15), ymd(2031, 3, 1));
    // The order is by start: local midnight comes before 22:00.
    EXPECT_EQ(titles(on14), (std::vector<std::string>{"all day", "late"}));
    // The all-day event ends at the 15th's first instant: not on the 15th.
    EXPECT_TRUE(on15.day_events.empty());
    // The marks cover the whole grid whichever day is selected. Going by UTC dates, "late" would
    // have marked the 15th instead.
    EXPECT_EQ(on15.event_days, (DateSet{ymd(2031, 3, 14)}));
    ASSERT_EQ(on14.day_events[0].reminders.size(), 1u);
    EXPECT_EQ(on14.day_events[0].reminders[0].minutes_before, 30);
}

// 1 May 2031 is a Thursday, so the grid runs from 28 April to 8 June with Monday first and from 27
// April to 7 June with Sunday first. The event on 9 June starts one day past both and must leave
// no mark.
TEST_F(VisibleEventsTest, MarksEveryDayAnEventCoversOnTheWholeGrid) {
    LocalZone zone("UTC0");
    store("spanning", date_at_utc(ymd(2031, 4, 28), 10, 0), date_at_utc(ymd(2031, 5, 3), 10, 0));
    store("inside", date_at_utc(ymd(2031, 5, 20), 10, 0), date_at_utc(ymd(2031, 5, 20), 11, 0));
    store("next month", date_at_utc(ymd(2031, 6, 1), 0, 0), date_at_utc(ymd(2031, 6, 1), 1, 0));
    // A single second before midnight is enough to mark 31 May, and the event goes on into 1 June.
    store("last second", date_at_utc(ymd(2031, 5, 31), 23, 59, 59), date_at_utc(ymd(2031, 6, 1), 1, 0));
    store("beyond the grid", date_at_utc(ymd(2031, 6, 9), 0, 0), date_at_utc(ymd(2031, 6, 9), 1, 0));

    auto v = load_visible_events(db, ymd(2031, 4, 28), ymd(2031, 5, 1));
    EXPECT_EQ(v.event_days,
              (DateSet{ymd(2031, 4, 28), ymd(2031, 4, 29), ymd(2031, 4, 30), ymd(2031, 5, 1), ymd(2031, 5, 2),
                       ymd(2031, 5, 3), ymd(2031, 5, 20), ymd(2031, 5, 31), ymd(2031, 6, 1)}));
    // What each of those days' lists would hold: the 1st of June two.
    EXPECT_EQ(v.event_counts.size(), v.event_days.size());
    // Both "next month" and "last second" cover the first hour of that day.
    EXPECT_EQ(v.event_counts.at(ymd(2031, 6, 1)), 2);
    EXPECT_EQ(v.event_counts.at(ymd(2031, 4, 30)), 1);
    // The selected day need not lie in the displayed month.
    EXPECT_EQ(titles(v), std::vector<std::string>{"spanning"});
}

TEST_F(VisibleEventsTest, EndedLocalEventsArePurgedOthersStay) {
    LocalZone zone("UTC0");
    Date today = local_today();
    Instant now = now_utc();
    // Loading is what purges. An ended event of local origin goes once it has been over for more
    // than ten minutes; the imported one with the same times stays.
    store("ended local", now - hours(3), now - hours(2));
    store("ended import", now - hours(3), now - hours(2), EventSource::Ics);
    // It ended one minute ago, inside the ten minutes of grace. Near midnight it may lie on
    // another day than the one loaded, so it is checked through the total in the store below.
    store("just ended", now - minutes(5), now - minutes(1));

    auto v = load_visible_events(db, utc_date(now - hours(3)), first_of_month(today));
    auto t = titles(v);
    EXPECT_EQ(std::count(t.begin(), t.end(), "ended local"), 0);
    EXPECT_EQ(std::count(t.begin(), t.end(), "ended import"), 1);
    auto s = EventStore::open(db);
    auto all = s->list_events();
    ASSERT_TRUE(all);
    // The import and the event that just ended are left, which shows that the purge reaches the
    // store and does not merely hide the row.
    EXPECT_EQ(all->size(), 2u);
}

TEST_F(VisibleEventsTest, DatesBeyondStoredInstantsShowNothing) {
    LocalZone zone("UTC0");
    store("near the end of time", date_at_utc(ymd(2262, 1, 1), 0, 0), date_at_utc(ymd(2262, 1, 1), 1, 0));
    // These run from shortly after the stored event to both ends of the calendar's years. The day
    // after 31 December 32767 does not exist, so a load must cope with a day whose end cannot be
    // computed.
    for (Date d : {ymd(2262, 4, 30), ymd(3000, 1, 1), ymd(32767, 12, 31), ymd(1500, 1, 1), ymd(-32767, 1, 1)}) {
        auto v = load_visible_events(db, d, first_of_month(d));
        EXPECT_TRUE(v.day_events.empty()) << format_date(d);
        EXPECT_TRUE(v.event_days.empty()) << format_date(d);
    }
    // The same file still answers for a date within range, so the empty results above do not come
    // from a failed open.
    EXPECT_EQ(load_visible_events(db, ymd(2262, 1, 1), ymd(2262, 1, 1)).day_events.size(), 1u);
}

TEST_F(VisibleEventsTest, AnUnreadableDatabaseGivesNothing) {
    // A SQLite file starts with a fixed header, which these bytes lack. The load has to return an
    // empty result instead of passing on the error.
    pellor::test::write_text(db, std::string(4096, 'x'));
    auto v = load_visible_events(db, ymd(2031, 3, 14), ymd(2031, 3, 1));
    EXPECT_TRUE(v.day_events.empty());
    EXPECT_TRUE(v.event_days.empty());
    // A path that cannot even be created.
    pellor::test::write_text(dir / "file", "x");
    // The parent of this path is a regular file, so no directory or database can be made there.
    auto w = load_visible_events(dir / "file/calendar.db", ymd(2031, 3, 14), ymd(2031, 3, 1));
    EXPECT_TRUE(w.day_events.empty());
    EXPECT_TRUE(w.event_days.empty());
}

namespace {

// Every day the month's grid shows, with either week start.
std::vector<Date> grid_dates(Date month) {
    // The two grids overlap without being equal. For March 2026 they are 23 February to 5 April
    // and 1 March to 11 April, together 48 days. The second grid's extra days are appended at the
    // end, hence the sort.
    std::vector<Date> out;
    for (bool sunday : {false, true})
        for (const auto& cell : month_grid(month, sunday))
            if (std::find(out.begin(), out.end(), cell.date) == out.end()) out.push_back(cell.date);
    std::sort(out.begin(), out.end());
    return out;
}

// What the store itself says: a day's events are those of the store's
// (inclusive) range between local midnights that begin before the day's end
// and end after its start, or begin in it when of no length; a day is
// marked when that list is not empty. Zones here have no skipped midnight.
std::vector<CalendarEvent> day_from_store(EventStore& s, Date d) {
    Instant from = *local_to_utc(d, 0, 0), to = *local_to_utc(*step_days(d, 1), 0, 0);
    // A failed read counts as an empty day here, so a caller sees no difference between the two.
    auto events = s.events_in_range(from, to).value_or(std::vector<CalendarEvent>{});
    std::erase_if(events, [&](const CalendarEvent& e) {
        // The range query also returns events that only touch its edges. One ending exactly at
        // from belongs to the day before and is dropped, but one of no length at from is kept: its
        // end equals from too, so the general rule below would lose it.
        if (e.start_utc == e.end_utc) return e.start_utc < from || e.start_utc >= to;
        return e.start_utc >= to || e.end_utc <= from;
    });
    return events;
}

// Runs one store query for each grid day and uses no index. Only day_events and event_days are
// filled in, so callers must not compare the counts or the occurrences.
VisibleEvents from_store(const fs::path& db, Date selected, Date month) {
    VisibleEvents v;
    auto s = EventStore::open(db);
    v.day_events = day_from_store(*s, selected);
    for (Date d : grid_dates(month))
        if (!day_from_store(*s, d).empty()) v.event_days.insert(d);
    return v;
}

}  // namespace

TEST_F(VisibleEventsTest, AgreesWithTheStoreAcrossChangesByOtherConnections) {
    LocalZone zone("<+0530>-5:30");
    // A busy stretch: overlapping, all-day, equal starts ordered by title,
    // some with reminders.
    {
        auto s = EventStore::open(db);
        // The block ends after the commit and closes the store, so the loads below see rows
        // written over another connection.
        auto batch = s->begin_batch();
        for (int i = 0; i < 120; i++) {
            // The starts fall on 25 days, 20 May to 13 June, and the lengths run from 1 to 30
            // hours. For i = 29 the event starts on 24 May at 01:30 UTC and lasts 30 hours, until
            // 07:30 on the 25th, so it covers more than one local day.
            Date d = *step_days(ymd(2031, 5, 20), i % 25);
            Instant start = date_at_utc(d, (i * 5) % 24, (i % 2) * 30);
            auto e = CalendarEvent::create(1, "ev" + std::to_string(119 - i % 7) + "-" + std::to_string(i), start);
            e.end_utc = start + hours(1 + i % 30);
            e.source = i % 3 ? EventSource::Local : EventSource::Ics;
            e.all_day = i % 11 == 0;
            e.reminders.clear();
            // A negative count of minutes has to come back unchanged too, since whole events are
            // compared below.
            if (i % 4 == 0) e.reminders = {{std::nullopt, std::nullopt, 15, std::nullopt},
                                           {std::nullopt, std::nullopt, -60, std::nullopt}};
            ASSERT_TRUE(s->upsert_event(e));
        }
        ASSERT_TRUE(batch->commit());
    }
    auto check = [&] {
        // No event starts after 13 June or lasts more than 30 hours, so 1 July checks a month
        // whose grid is empty.
        for (Date sel : {ymd(2031, 5, 25), ymd(2031, 6, 2), ymd(2031, 6, 13), ymd(2031, 7, 1)}) {
            Date m = first_of_month(sel);
            VisibleEvents got = load_visible_events(db, sel, m);
            VisibleEvents want = from_store(db, sel, m);
            EXPECT_EQ(got.day_events, want.day_events) << format_date(sel);
            EXPECT_EQ(got.event_days, want.event_days) << format_date(sel);
        }
    };
    check();
    check();  // unchanged file: the same answers
    // Another connection adds and deletes; the next load sees both.
    int64_t added = store("added", date_at_utc(ymd(2031, 6, 2), 8, 0), date_at_utc(ymd(2031, 6, 2), 9, 0));
    auto before = load_visible_events(db, ymd(2031, 6, 2), ymd(2031, 6, 1));
    EXPECT_EQ(std::count_if(before.day_events.begin(), before.day_events.end(),
                            [](const CalendarEvent& e) { return e.title == "added"; }),
              1);
    // The row is removed without telling the loader; the next load has to notice by itself that
    // the file has changed.
    ASSERT_TRUE(EventStore::open(db)->soft_delete_event(added));
    check();
}

// The popup's own saves and deletes are taken in row by row; after each,
// every load gives what a fresh read of the same file gives.
TEST_F(VisibleEventsTest, ThePopupsOwnWritesGiveWhatAFullReadGives) {
    LocalZone zone("America/New_York");
    Instant nine = date_at_utc(ymd(2031, 5, 5), 13, 0);  // 09:00 in New York
    store("single", nine, nine + hours(1));
    // A Wednesday and two Mondays, all days of the weekly rule, the last one in another month so
    // that a second grid is checked too.
    const Date days_seen[] = {ymd(2031, 5, 7), ymd(2031, 5, 12), ymd(2031, 6, 2)};
    // After each write: what the loads gave, and a copy of the file to read
    // afresh once all writes are done (a load of another file would drop
    // the index being tested).
    std::vector<std::pair<fs::path, std::vector<VisibleEvents>>> seen;
    auto write = [&](const std::function<int64_t(EventStore&)>& change) {
        auto s = EventStore::open(db);
        ASSERT_TRUE(s);
        // The mark has to be taken before the change. It gets its own statement because the order
        // in which call arguments are evaluated is not fixed.
        auto mark = visible_events_write_mark(db);
        visible_events_row_written(db, mark, change(*s));
        fs::path copy = dir / ("copy-" + std::to_string(seen.size()) + ".db");
        fs::copy_file(db, copy);
        seen.push_back({copy, {}});
        // These loads run right after the write is announced, so they show the index as updated
        // row by row.
        for (Date sel : days_seen) seen.back().second.push_back(load_visible_events(db, sel, first_of_month(sel)));
    };
    (void)load_visible_events(db, ymd(2031, 5, 7), ymd(2031, 5, 1));  // the index is read
    CalendarEvent series = CalendarEvent::create(1, "weekly", nine);
    series.recurrence.rrule = "FREQ=WEEKLY;BYDAY=MO,WE";
    auto save = [&](CalendarEvent& e) {
        return [&e](EventStore& s) {
            // The new id goes back into the caller's event, so the next save and the final delete
            // refer to the same row. Holding e by reference is fine because write runs the
            // function before it returns.
            e.id = s.upsert_event(e).value_or(0);
            return *e.id;
        };
    };
    write(save(series));
    series.start_utc += hours(1);  // every occurrence an hour later
    series.end_utc += hours(1);
    write(save(series));
    CalendarEvent moved = series;
    // The copy needs an id and a uid of its own, or saving it would change the series' row.
    moved.id.reset();
    // The occurrence is named by its original start: the series now begins at 14:00 UTC, so the
    // one on 12 May is 20310512T140000Z. Its new start, eight days and two hours after nine, is 13
    // May at 15:00 UTC, or 11:00 in New York.
    moved.uid = series.uid + "#RECURRENCE-ID=20310512T140000Z";
    moved.recurrence = {std::nullopt, {"RECURRENCE-ID:20310512T140000Z"}};
    moved.start_utc = nine + days(8) + hours(2);
    moved.end_utc = moved.start_utc + hours(1);
    write(save(moved));
    series.recurrence.rrule.reset();  // no longer repeating
    write(save(series));
    write([&](EventStore& s) {
        (void)s.soft_delete_event(*series.id);
        return *series.id;
    });
    // Each of the five writes is checked on all three days against the copy of the file made just
    // after it, which is read with no row-by-row updates.
    for (size_t w = 0; w < seen.size(); w++) {
        for (size_t i = 0; i < std::size(days_seen); i++) {
            Date sel = days_seen[i];
            VisibleEvents want = load_visible_events(seen[w].first, sel, first_of_month(sel));
            EXPECT_EQ(titles(seen[w].second[i]), titles(want)) << "write " << w << ", " << format_date(sel);
            EXPECT_EQ(seen[w].second[i].event_days, want.event_days) << "write " << w << ", " << format_date(sel);
        }
    }
}

// The popup's first month is read straight from the store (the index would
// read every event first); it must show what the index shows, series too.
TEST_F(VisibleEventsTest, TheDirectReadShowsWhatTheIndexShows) {
    LocalZone zone("America/New_York");
    Instant nine = date_at_utc(ymd(2031, 5, 5), 13, 0);  // 09:00 in New York
    store("single", nine + days(1), nine + days(1) + hours(1), EventSource::Ics);
    auto s = EventStore::open(db);
    ASSERT_TRUE(s);
    CalendarEvent series = CalendarEvent::create(1, "weekly", nine);
    series.source = EventSource::Ics;
    series.recurrence.rrule = "FREQ=WEEKLY;BYDAY=MO,WE";
    ASSERT_TRUE(s->upsert_event(series));
    CalendarEvent moved = series;
    // This series was not shifted, so the replaced occurrence is the one at 13:00 UTC. It moves
    // from Monday 12 May to Tuesday 13 May and leaves the 12th empty.
    moved.uid = series.uid + "#RECURRENCE-ID=20310512T130000Z";
    moved.title = "weekly, moved";
    moved.recurrence = {std::nullopt, {"RECURRENCE-ID:20310512T130000Z"}};
    moved.start_utc = nine + days(8) + hours(2);
    moved.end_utc = moved.start_utc + hours(1);
    ASSERT_TRUE(s->upsert_event(moved));
    // A birthday made in Kolkata: the 10th wherever it is looked at.
    CalendarEvent birthday = CalendarEvent::create(1, "birthday", date_at_utc(ymd(2020, 5, 9), 18, 30));
    // In New York the stored start is 14:30 on 9 May. Placing the birthday by its instant would
    // therefore list it a day early; its own zone has to decide the date.
    birthday.source = EventSource::Ics;
    birthday.all_day = true;
    birthday.timezone = "Asia/Kolkata";
    birthday.end_utc = birthday.start_utc + days(1);
    birthday.recurrence.rrule = "FREQ=YEARLY";
    ASSERT_TRUE(s->upsert_event(birthday));
    fs::path direct = dir / "direct/calendar.db";
    fs::create_directories(direct.parent_path());
    // Both files hold the same rows, and only the copy is switched to WAL. SQLite records that
    // mode in the file, so it still applies after this connection closes.
    fs::copy_file(db, direct);
    ASSERT_TRUE(EventStore::open(direct)->connection().exec("PRAGMA journal_mode = WAL"));  // no index
    // The days are the first occurrence, the single event, the birthday, the Monday left empty by
    // the move, and the day it moved to.
    for (Date sel : {ymd(2031, 5, 5), ymd(2031, 5, 6), ymd(2031, 5, 10), ymd(2031, 5, 12), ymd(2031, 5, 13)}) {
        SCOPED_TRACE(format_date(sel));
        VisibleEvents want = load_visible_events(db, sel, first_of_month(sel));
        VisibleEvents got = load_visible_events(direct, sel, first_of_month(sel));
        EXPECT_EQ(titles(got), titles(want));
        EXPECT_EQ(got.day_occurrences, want.day_occurrences);
        EXPECT_EQ(got.event_days, want.event_days);
        ASSERT_EQ(got.day_events.size(), want.day_events.size());
        for (size_t i = 0; i < got.day_events.size(); i++)
            EXPECT_EQ(got.day_events[i].start_utc, want.day_events[i].start_utc) << got.day_events[i].title;
    }
    // The loop would also pass if both ways were wrong alike, so two of the days are checked
    // against fixed titles.
    EXPECT_EQ(titles(load_visible_events(direct, ymd(2031, 5, 10), ymd(2031, 5, 1))),
              std::vector<std::string>{"birthday"});
    EXPECT_EQ(titles(load_visible_events(direct, ymd(2031, 5, 13), ymd(2031, 5, 1))),
              std::vector<std::string>{"weekly, moved"});
}

TEST_F(VisibleEventsTest, AnOccurrenceCarriesItsSeriesAsStored) {
    // Series of unlike shapes side by side, so that one row's texts and
    // properties cannot pass for another's: a named zone with an excluded
    // date, no zone at all, a long title with an added date.
    LocalZone zone("Europe/Berlin");
    Instant nine = date_at_utc(ymd(2031, 6, 2), 7, 0);  // a Monday, 09:00 in Berlin
    auto s = EventStore::open(db);
    ASSERT_TRUE(s);
    CalendarEvent zoned = CalendarEvent::create(1, "zoned", nine);
    zoned.timezone = "Europe/Berlin";
    // The excluded date is the second weekly occurrence: 9 June at 07:00 UTC is 09:00 in Berlin.
    zoned.recurrence = {"FREQ=WEEKLY", {"EXDATE:20310609T070000Z"}};
    CalendarEvent floating = CalendarEvent::create(1, "floating", nine + hours(1));
    floating.recurrence.rrule = "FREQ=DAILY;COUNT=30";
    CalendarEvent long_title = CalendarEvent::create(1, std::string(40, 'x') + " review", nine + hours(2));
    long_title.source = EventSource::Ics;
    // The added date is Wednesday 4 June at 09:00 UTC, the series' usual time of 11:00 in Berlin
    // on a day its rule does not give.
    long_title.recurrence = {"FREQ=WEEKLY;BYDAY=MO", {"RDATE:20310604T090000Z"}};
    std::map<int64_t, CalendarEvent> stored;
    for (CalendarEvent* e : {&zoned, &floating, &long_title}) {
        auto id = s->upsert_event(*e);
        ASSERT_TRUE(id);
        // The expected values are read back from the store, so the comparison is with the row as
        // saved and not with the object built above.
        auto row = s->get_event(*id);
        ASSERT_TRUE(row && *row);
        stored.emplace(*id, std::move(**row));
    }
    VisibleEvents monday = load_visible_events(db, ymd(2031, 6, 2), ymd(2031, 6, 1));
    ASSERT_EQ(monday.day_events.size(), 3u);
    for (const CalendarEvent& got : monday.day_events) {
        SCOPED_TRACE(got.title);
        ASSERT_TRUE(got.id && stored.contains(*got.id));
        // Rows are matched by id, so a title or rule taken from a neighbouring series shows up as
        // a difference.
        const CalendarEvent& want = stored.at(*got.id);
        EXPECT_EQ(got.uid, want.uid);
        EXPECT_EQ(got.calendar_id, want.calendar_id);
        EXPECT_EQ(got.title, want.title);
        EXPECT_EQ(got.timezone, want.timezone);
        EXPECT_EQ(got.recurrence, want.recurrence);
        EXPECT_EQ(got.all_day, want.all_day);
        EXPECT_EQ(got.source, want.source);
    }
    EXPECT_EQ(titles(load_visible_events(db, ymd(2031, 6, 4), ymd(2031, 6, 1))),
              (std::vector<std::string>{"floating", long_title.title}));
    // On 9 June "zoned" is missing because of its excluded date. The daily series is still within
    // its 30 occurrences, and the long title has its ordinary Monday.
    EXPECT_EQ(titles(load_visible_events(db, ymd(2031, 6, 9), ymd(2031, 6, 1))),
              (std::vector<std::string>{"floating", long_title.title}));
}

TEST_F(VisibleEventsTest, AnEventThatEndsWhileNothingChangesIsStillPurged) {
    Instant t0 = date_at_utc(ymd(2031, 3, 14), 12, 0);
    // At t0 this event has been over for 500 seconds, under the limit of 600; 200 seconds later it
    // is 700.
    store("ends", t0 - hours(1), t0 - seconds(500));
    store("recurring", t0 - hours(1), t0 - hours(1) + minutes(30));
    {
        auto s = EventStore::open(db);
        auto all = s->list_events();
        for (auto& e : *all)
            if (e.title == "recurring") {
                // The rule is added before any load. The first occurrence ended half an hour
                // before t0, so as a plain local event it would be purged at once.
                e.recurrence.rrule = "FREQ=DAILY";
                ASSERT_TRUE(s->upsert_event(e));
            }
    }
    // The time is passed in, so the test needs no waiting. The file is not written between the two
    // loads, so an unchanged file alone must not lead to the old answer.
    auto first = load_visible_events(db, ymd(2031, 3, 14), ymd(2031, 3, 1), t0);
    EXPECT_EQ(first.day_events.size(), 2u);
    // 200 s later the first has been over for more than ten minutes.
    auto later = load_visible_events(db, ymd(2031, 3, 14), ymd(2031, 3, 1), t0 + seconds(200));
    ASSERT_EQ(later.day_events.size(), 1u);
    EXPECT_EQ(later.day_events[0].title, "recurring");
    EXPECT_EQ(EventStore::open(db)->list_events()->size(), 1u);
}

TEST_F(VisibleEventsTest, TimestampsTheProgramCannotReadBehaveAsInTheStore) {
    store("fine", date_at_utc(ymd(2031, 3, 14), 9, 0), date_at_utc(ymd(2031, 3, 14), 10, 0));
    (void)load_visible_events(db, ymd(2031, 3, 14), ymd(2031, 3, 1));
    {
        // Written by another program: SQLite's datetime() reads it, we do not.
        auto s = EventStore::open(db);
        // The start and end are bare dates with no time of day. SQLite still finds the row by
        // range, but turning it into an event fails.
        ASSERT_TRUE(s->connection().exec(
            "INSERT INTO events (uid, calendar_id, title, start_utc, end_utc, created_at, updated_at, source)"
            " VALUES ('odd', 1, 'odd', '2031-03-20', '2031-03-21', '2031-01-01T00:00:00+00:00',"
            " '2031-01-01T00:00:00+00:00', 'ics')"));
    }
    for (Date sel : {ymd(2031, 3, 14), ymd(2031, 3, 20)}) {
        VisibleEvents got = load_visible_events(db, sel, ymd(2031, 3, 1));
        VisibleEvents want = from_store(db, sel, ymd(2031, 3, 1));
        // Only the day lists are compared with from_store. It queries each day separately, so the
        // bad row does not take away its marks for other days.
        EXPECT_EQ(got.day_events, want.day_events) << format_date(sel);
        EXPECT_TRUE(got.event_days.empty());  // the month's read fails as a whole
    }
}

TEST_F(VisibleEventsTest, ADaysRowThatCannotBeReadWholeIsTheOnlyOneMissing) {
    Instant nine = date_at_utc(ymd(2031, 3, 14), 9, 0);
    // The reminder shows further down that an intact row still arrives complete beside a broken
    // one.
    store("fine", nine, nine + hours(1), EventSource::Local, false, {10});
    {
        auto s = EventStore::open(db);
        ASSERT_TRUE(s);
        // The series starts on 7 March at 09:30 UTC, so what appears on the 14th is its second
        // occurrence and not the stored start.
        CalendarEvent series = CalendarEvent::create(1, "weekly", nine - days(7) + minutes(30));
        series.recurrence.rrule = "FREQ=WEEKLY";
        ASSERT_TRUE(s->upsert_event(series));
        // Written by another program: its span reads, the rest of it does not.
        ASSERT_TRUE(s->connection().exec(
            "INSERT INTO events (uid, calendar_id, title, start_utc, end_utc, created_at, updated_at, source)"
            " VALUES ('odd', 1, 'odd', '2031-03-14T11:00:00Z', '2031-03-14T12:00:00Z', 'yesterday',"
            " '2031-01-01T00:00:00+00:00', 'ics')"));
    }
    fs::path direct = dir / "direct/calendar.db";
    fs::create_directories(direct.parent_path());
    fs::copy_file(db, direct);
    ASSERT_TRUE(EventStore::open(direct)->connection().exec("PRAGMA journal_mode = WAL"));  // no index
    for (const fs::path& file : {db, direct}) {
        SCOPED_TRACE(file.string());
        VisibleEvents got = load_visible_events(file, ymd(2031, 3, 14), ymd(2031, 3, 1));
        EXPECT_EQ(titles(got), (std::vector<std::string>{"fine", "weekly"}));
        ASSERT_EQ(got.day_events.size(), 2u);
        ASSERT_EQ(got.day_events[0].reminders.size(), 1u);
        EXPECT_EQ(got.day_events[0].reminders[0].minutes_before, 10);
        EXPECT_EQ(got.day_events[1].start_utc, nine + minutes(30));
        // day_occurrences runs parallel to day_events: entry 1 belongs to the weekly event.
        EXPECT_EQ(got.day_occurrences[1], nine + minutes(30));
        // These are the Fridays of the weekly series; 4 April is the last one on the grid for
        // March.
        EXPECT_EQ(got.event_days,
                  (DateSet{ymd(2031, 3, 7), ymd(2031, 3, 14), ymd(2031, 3, 21), ymd(2031, 3, 28), ymd(2031, 4, 4)}));
    }
}

namespace {

// A local wall-clock time, as days from the first of the displayed month.
struct Wall {
    // Day 0 is the first of the month and -1 the day before it. With the hour and minute left out,
    // {15} is midnight at the start of day 15.
    int day;
    int hour = 0;
    int minute = 0;
};

// The end is not part of the event, so one that stops at 00:00 on day 27 covers only day 26. An
// event of no length covers the day it starts on, even at midnight. An empty set means that it
// lies outside both grids.
struct DayEvent {
    const char* title;
    Wall start;
    Wall end;
    bool all_day;
    std::set<int> days;  // the local days it covers, as days from the first
};

// The same local times in every zone. The first of each month used below
// is a Monday, so the grids with either week start hold days -1 to 41.
const std::vector<DayEvent> kEveryZone = {
    {"evening", {13, 22, 0}, {13, 23, 0}, false, {13}},
    {"morning", {14, 7, 0}, {14, 8, 0}, false, {14}},
    {"all day", {15}, {16}, true, {15}},
    {"three days all day", {7}, {10}, true, {7, 8, 9}},
    {"multi-day", {19, 18, 0}, {22, 9, 0}, false, {19, 20, 21, 22}},
    {"from the month before", {-1, 20, 0}, {1, 10, 0}, false, {-1, 0, 1}},
    {"into the month after", {29, 20, 0}, {33, 10, 0}, false, {29, 30, 31, 32, 33}},
    {"zero length", {24, 12, 0}, {24, 12, 0}, false, {24}},
    {"ends at midnight", {26, 21, 0}, {27, 0, 0}, false, {26}},
    {"zero length at midnight", {28}, {28}, false, {28}},
    {"after the grid", {42, 0, 30}, {42, 1, 0}, false, {}},
    {"before the grid", {-3, 10, 0}, {-2, 23, 59}, false, {}},
};

struct ZoneCase {
    const char* tz;
    Date month;
    std::vector<DayEvent> extra;  // around a daylight-saving change
};

// Converts with the zone set at the time of the call, so the LocalZone must already exist. A time
// that cannot be converted fails the test, and the default instant stands in for it so that the
// run goes on.
Instant wall_instant(Date first, Wall w) {
    auto t = local_to_utc(*step_days(first, w.day), w.hour, w.minute);
    EXPECT_TRUE(t) << format_date(*step_days(first, w.day)) << " " << format_hm(w.hour, w.minute);
    return t.value_or(Instant{});
}

}  // namespace

TEST_F(VisibleEventsTest, EveryGridDayIsMarkedExactlyWhenItsLocalListIsNotEmpty) {
    const ZoneCase cases[] = {
        {"UTC", ymd(2027, 3, 1), {}},
        {"America/Sao_Paulo", ymd(2027, 3, 1), {}},
        {"Asia/Kolkata", ymd(2027, 3, 1), {}},
        // Clocks go forward at 02:00 on 14 March: a day of 23 hours.
        {"America/New_York",
         ymd(2027, 3, 1),
         {{"across the jump", {13, 1, 30}, {13, 3, 30}, false, {13}},
          {"all of the short day", {13}, {14}, true, {13}},
          {"late on the short day", {13, 23, 30}, {13, 23, 45}, false, {13}}}},
        // Clocks go back at 02:00 on 7 November: a day of 25 hours.
        {"America/New_York",
         ymd(2027, 11, 1),
         {{"all of the long day", {6}, {7}, true, {6}},
          {"late on the long day", {6, 23, 30}, {7, 0, 30}, false, {6, 7}}}},
        // Midnight itself is skipped on 7 November: that day begins at 01:00.
        {"<-03>3<-02>,M11.1.0/0,M2.3.0/0",
         ymd(2027, 11, 1),
         {{"over the skipped midnight", {5, 23, 30}, {6, 1, 30}, false, {5, 6}},
          {"the short day's first minute", {6, 1, 0}, {6, 1, 0}, false, {6}},
          {"before the skipped midnight", {5, 23, 0}, {5, 23, 59}, false, {5}}}},
    };
    // Gives every combination of zone and mode a file of its own, so that no events are left over
    // from an earlier round.
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + format_date(c.month));
        LocalZone zone(c.tz);
        // A fresh copy for each zone keeps one zone's extra events out of the next.
        std::vector<DayEvent> events = kEveryZone;
        events.insert(events.end(), c.extra.begin(), c.extra.end());
        // Rollback journal (the in-memory index) and WAL (read straight
        // from the database) give the same days.
        for (bool wal : {false, true}) {
            SCOPED_TRACE(wal ? "read directly" : "read through the index");
            fs::path file = dir / ("round" + std::to_string(round++)) / "calendar.db";
            {
                auto s = EventStore::open(file);
                ASSERT_TRUE(s);
                for (const auto& e : events) {
                    auto ev = CalendarEvent::create(1, e.title, wall_instant(c.month, e.start));
                    ev.end_utc = wall_instant(c.month, e.end);
                    ev.all_day = e.all_day;
                    ev.source = EventSource::Ics;  // never purged
                    ASSERT_TRUE(s->upsert_event(ev)) << e.title;
                }
                if (wal) {
                    // Done once the events are saved; the mode stays with the file, so the loads
                    // below find it in WAL.
                    ASSERT_TRUE(s->connection().exec("PRAGMA journal_mode = WAL"));
                }
            }
            // The expected days come from the table alone, with no zone arithmetic, so a mistake
            // in the conversion cannot hide in both sides.
            std::map<Date, std::set<std::string>> want;
            for (const auto& e : events)
                for (int d : e.days) want[*step_days(c.month, d)].insert(e.title);

            DateSet marked = load_visible_events(file, c.month, c.month).event_days;
            for (Date d : grid_dates(c.month)) {
                VisibleEvents v = load_visible_events(file, d, c.month);
                std::vector<std::string> listed = titles(v);
                EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), want[d]) << format_date(d);
                // The set above would swallow an event listed twice; the plain count does not.
                EXPECT_EQ(listed.size(), want[d].size()) << format_date(d);
                EXPECT_EQ(marked.contains(d), !listed.empty()) << format_date(d);
                // Selecting another day must not change which days are marked.
                EXPECT_EQ(v.event_days, marked) << format_date(d);
            }
            // The lookups above have added an entry for each grid day by now, so this catches
            // marks that lie outside the grid.
            for (Date d : marked) EXPECT_TRUE(want.contains(d)) << format_date(d);
        }
    }
}
