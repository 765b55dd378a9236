// Which calendars' events are shown and reminded: a calendar switched off
// shows and rings nothing; a subscription rings only with its own alarms.
#include <gtest/gtest.h>

#include <set>

#include "reminders/occurrence_reminders.hpp"
#include "storage/database.hpp"
#include "storage/sync_state.hpp"
#include "temp_dir.hpp"

using namespace pellor;
using namespace std::chrono;

namespace {

// EXPECT_TRUE records the error's debug text as a failure and lets the function go on to move the
// value out. An ASSERT macro would not compile here, since it needs a function that returns void.
template <class T>
T ok(Result<T> r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().debug());
    return std::move(*r);
}

// Fills four calendars with three events apiece, titled by kind and calendar, so "alarm-Feed" is
// the event with its own alarm in Feed. The test then needs nothing but titles to tell which
// combinations a query let through.
class CalendarVisibility : public ::testing::Test {
protected:
    void SetUp() override {
        const int64_t account =
            ok(add_account(store, NewAccount{"ann at example.org", "https://example.org/", "ann", "secret-service"}));
        // Local has to stay first, because add() compares with calendars.front() to choose an
        // event's source. Feed has no account, which makes it a subscription; Work and Off belong
        // to the account above.
        calendars = {{"Local", ok(store.local_calendar_id())},
                     {"Feed", ok(add_remote_calendar(store, {std::nullopt, "Feed", "https://example.org/f.ics", {}}))},
                     {"Work", ok(add_remote_calendar(store, {account, "Work", "https://example.org/w/", {}}))},
                     {"Off", ok(add_remote_calendar(store, {account, "Off", "https://example.org/o/", {}}))}};
        // The switch is made by name straight in the table, so the events of Off are stored like
        // the others and can only be held back when they are read.
        auto off = ok(store.connection().cached("UPDATE calendars SET enabled = 0 WHERE name = 'Off'"));
        ASSERT_TRUE(off->run());
        for (const auto& [name, id] : calendars) {
            // Started a minute ago, without reminders: due for a start reminder.
            add(id, "single-" + name, now - minutes(1), {});
            // Its own reminder ten minutes before a start five minutes ahead.
            add(id, "alarm-" + name, now + minutes(5), {10});
            // A daily series whose occurrence of today started a minute ago.
            add(id, "series-" + name, now - days(1) - minutes(1), {}, "FREQ=DAILY");
        }
    }

    void add(int64_t calendar, const std::string& title, Instant start, std::vector<int64_t> offsets,
             std::optional<std::string> rrule = std::nullopt) {
        CalendarEvent e = CalendarEvent::create(calendar, title, start);
        // Work and Feed events both carry the Ics source, yet the test expects start reminders for
        // Work and none for Feed. The difference must therefore come from the calendar and not
        // from the event.
        e.source = calendar == calendars.front().second ? EventSource::Local : EventSource::Ics;
        // Drops whatever create() put there, so that an empty offset list really means an event
        // without reminders.
        e.reminders.clear();
        for (int64_t m : offsets) e.reminders.push_back(ReminderRecord{std::nullopt, std::nullopt, m, std::nullopt});
        e.recurrence.rrule = std::move(rrule);
        ok(store.upsert_event(e));
    }

    test::TempDir dir;
    EventStore store = ok(EventStore::open(dir / "calendar.db"));
    // Read once and cut to whole seconds, so that the stored starts and the queries of one test
    // share the same moment.
    const Instant now = floor<seconds>(now_utc());
    std::vector<std::pair<std::string, int64_t>> calendars;
};

template <typename Rows>
std::set<std::string> titles(const Rows& events) {
    std::set<std::string> out;
    for (const auto& e : events) out.insert(e.title);
    return out;
}

TEST_F(CalendarVisibility, DisabledCalendarsAreHiddenAndSubscriptionsGetNoStartReminder) {
    // Has to run before due_reminders, which finds the start reminders of the single events only
    // once they are stored.
    ok(store.create_start_reminders(now));
    std::set<std::string> due;
    for (const auto& d : ok(store.due_reminders(now))) due.insert(d.event.title);
    // Repeating events come from a separate call, and their titles join the same set. The alarm
    // events are due as well: a start at now + 5 minutes less 10 minutes gives now - 5 minutes.
    for (const auto& p : ok(series_reminders(store, now)).due) due.insert(p.event.title);
    const auto in_range = titles(ok(store.events_in_range(now - hours(1), now + hours(1))));
    // The stored start of a series lies a day and a minute back, outside this two-hour window. It
    // can be found only through its repetition, which is why series titles are checked here and
    // not in in_range.
    const auto in_window = titles(ok(store.events_for_window(now - hours(1), now + hours(1))));
    // A scan yields ids in two lists, one for repeating events and one for plain spans. Both are
    // turned into titles so that one set covers the three kinds.
    auto scanned_titles = [&](const EventStore::EventScan& scan) {
        std::set<std::string> out;
        for (const auto& row : scan.repeating) out.insert(ok(store.get_event(row.id))->title);
        for (const auto& span : scan.spans) out.insert(ok(store.get_event(span.id))->title);
        return out;
    };
    const auto scanned = scanned_titles(ok(store.scan_events()));
    const auto scanned_window = scanned_titles(ok(store.scan_events(std::pair{now - hours(1), now + hours(1)})));

    struct Case {
        const char* calendar;
        bool shown;
        bool start_reminders;  // single events and series without reminders of their own
        bool own_reminders;
    };
    // Feed is the row that separates the two reminder columns: its events are shown and its own
    // alarm rings, but nothing rings merely because an event starts.
    const Case cases[] = {
        {"Local", true, true, true},
        {"Work", true, true, true},
        {"Feed", true, false, true},
        {"Off", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calendar);
        const std::string name = c.calendar;
        EXPECT_EQ(in_range.contains("single-" + name), c.shown);
        EXPECT_EQ(in_range.contains("alarm-" + name), c.shown);
        EXPECT_EQ(in_window.contains("series-" + name), c.shown);
        for (const char* kind : {"single-", "alarm-", "series-"}) {
            EXPECT_EQ(scanned.contains(kind + name), c.shown);
            EXPECT_EQ(scanned_window.contains(kind + name), c.shown);
        }
        EXPECT_EQ(due.contains("single-" + name), c.start_reminders);
        EXPECT_EQ(due.contains("series-" + name), c.start_reminders);
        EXPECT_EQ(due.contains("alarm-" + name), c.own_reminders);
    }
}

}  // namespace
