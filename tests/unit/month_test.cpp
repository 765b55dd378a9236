#include <gtest/gtest.h>

#include <optional>

#include "calendar/month.hpp"
#include "storage/database.hpp"
#include "temp_dir.hpp"

using namespace pellor;
using namespace std::chrono;
using pellor::test::ScopedEnv;
using pellor::test::TempDir;

namespace {

Date ymd(int y, unsigned m, unsigned d) { return Date{year{y}, month{m}, day{d}}; }

// Sets the local zone for the scope and restores it afterwards.
class LocalZone {
public:
    explicit LocalZone(const char* tz) { env_.emplace("TZ", tz), reload_local_zone(); }
    ~LocalZone() {
        env_.reset();
        reload_local_zone();
    }

private:
    std::optional<ScopedEnv> env_;
};

}  // namespace

TEST(MonthGrid, FirstAndLastCellsAndLeadingDays) {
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
            if (cell.in_month) in_month++;
            else if (in_month == 0) leading++;
        }
        EXPECT_EQ(leading, c.leading);
        EXPECT_EQ(in_month, c.in_month);
    }
}

TEST(MonthGrid, EveryMonthIsSixConsecutiveWeeksFromTheWeekStart) {
    for (bool sunday : {false, true}) {
        for (Date m = ymd(2023, 1, 1); m < ymd(2029, 1, 1); m = next_month(m)) {
            MonthGrid g = month_grid(m, sunday);
            ASSERT_EQ(g.size(), 42u);
            EXPECT_EQ(weekday_from_monday(g[0].date), sunday ? 6 : 0) << format_date(m);
            EXPECT_LE(g[0].date, m);
            EXPECT_TRUE(g[0].date > *step_days(m, -7));
            for (size_t i = 1; i < g.size(); i++) ASSERT_EQ(g[i].date, *step_days(g[i - 1].date, 1));
            for (const auto& cell : g) EXPECT_EQ(cell.in_month, cell.date.month() == m.month());
        }
    }
}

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
    EXPECT_EQ(step_days(ymd(32767, 12, 31), 1), std::nullopt);
    EXPECT_EQ(step_days(ymd(-32767, 1, 1), -1), std::nullopt);
    EXPECT_EQ(step_days(ymd(2025, 1, 1), std::numeric_limits<int64_t>::max()), std::nullopt);
    EXPECT_EQ(step_days(ymd(2025, 1, 1), std::numeric_limits<int64_t>::min()), std::nullopt);
}

class VisibleEventsTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path db = dir / "data/calendar.db";

    int64_t store(const std::string& title, Instant start, Instant end, EventSource source = EventSource::Local,
                  bool all_day = false, std::vector<int64_t> reminders = {}) {
        auto s = EventStore::open(db);
        EXPECT_TRUE(s);
        auto e = CalendarEvent::create(1, title, start);
        e.end_utc = end;
        e.all_day = all_day;
        e.source = source;
        e.reminders.clear();
        for (auto m : reminders) e.reminders.push_back({std::nullopt, std::nullopt, m, std::nullopt});
        auto id = s->upsert_event(e);
        EXPECT_TRUE(id) << (id ? "" : id.error().debug());
        return id.value_or(0);
    }

    static std::vector<std::string> titles(const VisibleEvents& v) {
        std::vector<std::string> out;
        for (const auto& e : v.day_events) out.push_back(e.title);
        return out;
    }
};

TEST_F(VisibleEventsTest, LocalZoneDecidesTheMarkedDayAndTheUtcDayTheList) {
    LocalZone zone("<-03>3");
    // 22:00 local on 14 March is 01:00 UTC on 15 March.
    store("late", date_at_utc(ymd(2031, 3, 15), 1, 0), date_at_utc(ymd(2031, 3, 15), 2, 0));
    // All day on 14 March: local midnight to local midnight.
    store("all day", date_at_utc(ymd(2031, 3, 14), 3, 0), date_at_utc(ymd(2031, 3, 15), 3, 0), EventSource::Local,
          true, {30});

    auto on14 = load_visible_events(db, ymd(2031, 3, 14), ymd(2031, 3, 1));
    auto on15 = load_visible_events(db, ymd(2031, 3, 15), ymd(2031, 3, 1));
    EXPECT_EQ(titles(on14), std::vector<std::string>{"all day"});
    EXPECT_EQ(titles(on15), (std::vector<std::string>{"all day", "late"}));
    EXPECT_EQ(on15.event_days, (DateSet{ymd(2031, 3, 14)}));
    ASSERT_EQ(on14.day_events[0].reminders.size(), 1u);
    EXPECT_EQ(on14.day_events[0].reminders[0].minutes_before, 30);
}

TEST_F(VisibleEventsTest, MarksOnlyStartDaysIncludingThoseBeforeTheMonth) {
    LocalZone zone("UTC0");
    store("spanning", date_at_utc(ymd(2031, 4, 28), 10, 0), date_at_utc(ymd(2031, 5, 3), 10, 0));
    store("inside", date_at_utc(ymd(2031, 5, 20), 10, 0), date_at_utc(ymd(2031, 5, 20), 11, 0));
    store("next month", date_at_utc(ymd(2031, 6, 1), 0, 0), date_at_utc(ymd(2031, 6, 1), 1, 0));
    store("last second", date_at_utc(ymd(2031, 5, 31), 23, 59, 59), date_at_utc(ymd(2031, 6, 1), 1, 0));

    auto v = load_visible_events(db, ymd(2031, 4, 28), ymd(2031, 5, 1));
    EXPECT_EQ(v.event_days, (DateSet{ymd(2031, 4, 28), ymd(2031, 5, 20), ymd(2031, 5, 31)}));
    // The selected day need not lie in the displayed month.
    EXPECT_EQ(titles(v), std::vector<std::string>{"spanning"});
}

TEST_F(VisibleEventsTest, EndedLocalEventsArePurgedOthersStay) {
    LocalZone zone("UTC0");
    Date today = local_today();
    Instant now = now_utc();
    store("ended local", now - hours(3), now - hours(2));
    store("ended import", now - hours(3), now - hours(2), EventSource::Ics);
    store("just ended", now - minutes(5), now - minutes(1));

    auto v = load_visible_events(db, utc_date(now - hours(3)), first_of_month(today));
    auto t = titles(v);
    EXPECT_EQ(std::count(t.begin(), t.end(), "ended local"), 0);
    EXPECT_EQ(std::count(t.begin(), t.end(), "ended import"), 1);
    auto s = EventStore::open(db);
    auto all = s->list_events();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2u);
}

TEST_F(VisibleEventsTest, AnUnreadableDatabaseGivesNothing) {
    pellor::test::write_text(db, std::string(4096, 'x'));
    auto v = load_visible_events(db, ymd(2031, 3, 14), ymd(2031, 3, 1));
    EXPECT_TRUE(v.day_events.empty());
    EXPECT_TRUE(v.event_days.empty());
    // A path that cannot even be created.
    pellor::test::write_text(dir / "file", "x");
    auto w = load_visible_events(dir / "file/calendar.db", ymd(2031, 3, 14), ymd(2031, 3, 1));
    EXPECT_TRUE(w.day_events.empty());
    EXPECT_TRUE(w.event_days.empty());
}
