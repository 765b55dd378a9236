// Scheduler ticks against a real store and a real notification server.
#include <gtest/gtest.h>

#include <algorithm>

#include "calendar/time.hpp"
#include "reminders/scheduler.hpp"
#include "service_bus.hpp"
#include "storage/database.hpp"

namespace pellor {
namespace {

using namespace std::chrono;
using nlohmann::json;
using test::LogCapture;
using test::NotificationBus;
using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

// Runs scheduler ticks at chosen times and checks four results: the notifications shown, the fired
// times stored, the lines on standard error and the log records. Helpers write events through
// short-lived store handles, and the scheduler is given the paths, so data passes between them
// through the database file. Most tests drive single ticks with a fixed clock; those about the
// switch and restarts run the service loop with their own clock and sleep. The server starts in
// SetUp and keeps its calls until it is stopped, so later checks in a test see earlier calls too.
const std::string kNoServer =
    "notification error: org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.Notifications "
    "was not provided by any .service files";

// Summary and body of each Notify call, in order.
std::vector<std::pair<std::string, std::string>> shown(const json& calls) {
    std::vector<std::pair<std::string, std::string>> out;
    // Positions 3 and 4 of a Notify argument list are summary and body, each stored as a type and
    // a value.
    for (const auto& c : calls) out.emplace_back(c[3]["value"], c[4]["value"]);
    return out;
}

class SchedulerTick : public ::testing::Test {
protected:
    ScopedEnv tz_{"TZ", "BRT3"};  // three hours behind UTC
    NotificationBus bus_;
    TempDir dir_;
    // Narrowed after bus_ has started, since the bus is launched through the normal PATH; from
    // here on the fake player is what a sound command finds.
    ScopedEnv path_{"PATH", (dir_ / "bin").c_str()};
    AppPaths paths_ = test::temp_paths(dir_);
    LogCapture log_{kSchedulerLogTarget};

    void SetUp() override {
        reload_local_zone();
        write_text(paths_.events_enabled_file, "true\n");
        write_text(dir_ / "bin" / "canberra-gtk-play",
                   "#!/bin/sh\necho \"$*\" >> '" + (dir_ / "sound").string() + "'\n");
        std::filesystem::permissions(dir_ / "bin" / "canberra-gtk-play", std::filesystem::perms::owner_all);
        // Running by default; a test about a missing server has to stop it first.
        bus_.start_server();
    }
    void TearDown() override { reload_local_zone(); }

    EventStore store() {
        auto s = EventStore::open(paths_.database_file);
        // Throws because gtest's ASSERT macros need a function returning void; the exception still
        // fails the test.
        if (!s) throw std::runtime_error(s.error().display());
        return std::move(*s);
    }

    int64_t add_event(const std::string& title, Instant start, std::vector<int64_t> reminders,
                      bool all_day = false, std::optional<Instant> end = std::nullopt) {
        CalendarEvent e = CalendarEvent::create(1, title, start);
        e.all_day = all_day;
        if (end) e.end_utc = *end;
        // A new event comes with a default reminder, so without this an empty list would not give
        // an event without reminders.
        e.reminders.clear();
        for (int64_t m : reminders) e.reminders.push_back({std::nullopt, std::nullopt, m, std::nullopt});
        auto id = store().upsert_event(e);
        if (!id) throw std::runtime_error(id.error().display());
        return *id;
    }

    // A weekly series on the local calendar.
    static CalendarEvent series(const std::string& uid, const std::string& title, Instant start,
                                std::vector<int64_t> reminders, std::string rule = "FREQ=WEEKLY") {
        CalendarEvent e = CalendarEvent::create(1, title, start);
        // A fixed uid lets another event, such as a moved occurrence, refer to this series.
        e.uid = uid;
        e.recurrence.rrule = std::move(rule);
        e.reminders.clear();
        for (int64_t m : reminders) e.reminders.push_back({std::nullopt, std::nullopt, m, std::nullopt});
        return e;
    }
    int64_t save(CalendarEvent e) {
        auto id = store().upsert_event(e);
        if (!id) throw std::runtime_error(id.error().display());
        return *id;
    }

    // minutes_before -> fired_at, in offset order.
    std::vector<std::pair<int64_t, std::optional<Instant>>> reminders_of(int64_t id) {
        auto e = store().get_event(id);
        std::vector<std::pair<int64_t, std::optional<Instant>>> out;
        // A missing event and one without reminders both give an empty list, so tests about
        // deletion ask get_event instead.
        if (e && *e)
            for (const auto& r : (*e)->reminders) out.emplace_back(r.minutes_before, r.fired_at);
        // Sorted by offset with the lowest first, so -180 comes before -120 whatever order the
        // store returns.
        std::sort(out.begin(), out.end());
        return out;
    }

    // One tick at a fixed time; returns what it printed on standard error.
    std::string tick(Instant now) {
        testing::internal::CaptureStderr();
        // The clock gives the same instant however often it is read, so a stored fired time can be
        // compared with the tick time exactly.
        run_scheduler_tick(paths_, [now] { return now; });
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(SchedulerTick, ShowsADueReminderOnceAndStoresTheTickTime) {
    const Instant start = date_at_utc(2030y / 3 / 14, 12, 0);  // 09:00 local
    const int64_t id = add_event("Review", start, {10});

    // Half a second before the reminder time nothing may fire; the next tick, a quarter of a
    // second after it, must.
    EXPECT_EQ(tick(start - minutes(10) - milliseconds(500)), "");
    EXPECT_EQ(bus_.notify_calls().size(), 0u);

    const Instant t1 = start - minutes(10) + milliseconds(250);
    log_.clear();
    EXPECT_EQ(tick(t1), "pellor-calendar: fired 1 reminders\n");
    EXPECT_EQ(log_.text(), "info fired 1 reminders\n");
    EXPECT_EQ(shown(bus_.notify_calls()),
              (std::vector<std::pair<std::string, std::string>>{{"Review", "Starts in 10 minutes\n09:00"}}));
    // The stored time is that of the tick, not the planned reminder time, and keeps its
    // milliseconds.
    EXPECT_EQ(reminders_of(id), (std::vector<std::pair<int64_t, std::optional<Instant>>>{{10, t1}}));
    EXPECT_TRUE(test::eventually([&] { return read_text(dir_ / "sound") == "-i bell\n"; }));

    log_.clear();
    EXPECT_EQ(tick(t1 + seconds(30)), "");
    // A tick that fires nothing still leaves a debug record but prints nothing on standard error.
    EXPECT_EQ(log_.text(), "debug fired 0 reminders\n");
    EXPECT_EQ(bus_.notify_calls().size(), 1u);
    EXPECT_EQ(reminders_of(id), (std::vector<std::pair<int64_t, std::optional<Instant>>>{{10, t1}}));
}

TEST_F(SchedulerTick, MarksRemindersMoreThanTwoMinutesAfterTheirTimeWithoutShowingThem) {
    // An all-day event on 14 March (local midnight is 03:00 UTC).
    const Instant midnight = date_at_utc(2030y / 3 / 14, 3, 0);
    // Negative offsets lie after the start: these reminders are due at 01:00, 02:00 and 03:00
    // local time.
    const int64_t id = add_event("Holiday", midnight, {-60, -120, -180}, true, midnight + hours(24));

    const Instant t1 = midnight + hours(2) + minutes(30);  // 02:30 local
    EXPECT_EQ(tick(t1), "");
    EXPECT_EQ(bus_.notify_calls().size(), 0u);
    // At 02:30 the first two are 90 and 30 minutes late, so they get the tick time without being
    // shown; the one for 03:00 is still ahead and stays unmarked.
    EXPECT_EQ(reminders_of(id),
              (std::vector<std::pair<int64_t, std::optional<Instant>>>{{-180, std::nullopt}, {-120, t1}, {-60, t1}}));

    const Instant t2 = midnight + hours(3) + seconds(120);  // exactly two minutes late
    // At 03:02:00 the last one is exactly 120 seconds late and still shown, so the limit itself is
    // within the allowed delay.
    EXPECT_EQ(tick(t2), "pellor-calendar: fired 1 reminders\n");
    EXPECT_EQ(shown(bus_.notify_calls()),
              (std::vector<std::pair<std::string, std::string>>{{"Holiday", "All-day event reminder"}}));
    EXPECT_EQ(reminders_of(id),
              (std::vector<std::pair<int64_t, std::optional<Instant>>>{{-180, t2}, {-120, t1}, {-60, t1}}));
}

TEST_F(SchedulerTick, AnEventWithoutRemindersIsAnnouncedAtItsStart) {
    const Instant start = date_at_utc(2030y / 3 / 14, 12, 0);
    const int64_t id = add_event("Call", start, {});
    const Instant now = start + minutes(3);
    EXPECT_EQ(tick(now), "pellor-calendar: fired 1 reminders\n");
    // The tick first stores a reminder with offset 0 for the event and then fires it in the same
    // pass. Being three minutes late does not suppress it, unlike the reminders after the start in
    // the test above.
    EXPECT_EQ(log_.text(), "debug created 1 start reminders for unscheduled due events\ninfo fired 1 reminders\n");
    EXPECT_EQ(shown(bus_.notify_calls()),
              (std::vector<std::pair<std::string, std::string>>{{"Call", "Started 3 minutes ago\n09:00"}}));
    EXPECT_EQ(reminders_of(id), (std::vector<std::pair<int64_t, std::optional<Instant>>>{{0, now}}));
}

TEST_F(SchedulerTick, WithoutAServerNothingIsMarkedAndALaterTickDelivers) {
    const Instant base = date_at_utc(2030y / 3 / 14, 12, 0);
    std::vector<int64_t> ids;
    // Added from the latest start to the earliest, so insertion order is the reverse of the
    // expected delivery order. Event i has its reminder at base + i - 10 minutes, which makes all
    // ten due at base.
    for (int i = 9; i >= 0; i--) ids.push_back(add_event("Event " + std::to_string(i), base + minutes(i), {10}));
    bus_.stop_server();

    // Ten reminders are due but one failure is reported, because the first failed send ends the
    // tick.
    EXPECT_EQ(tick(base), "pellor-calendar: reminder scheduler tick failed: " + kNoServer + "\n");
    EXPECT_EQ(log_.text(), "warning reminder scheduler tick failed: " + kNoServer + "\n");
    for (int64_t id : ids) EXPECT_EQ(reminders_of(id)[0].second, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "sound"));

    bus_.start_server();
    // Thirty seconds later, Event 1 has half a minute left and reads "Starts in 1 minutes":
    // remaining time is rounded up. Event 0 began thirty seconds ago and reads "Starts now".
    const Instant t2 = base + seconds(30);
    EXPECT_EQ(tick(t2), "pellor-calendar: fired 10 reminders\n");
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 0; i < 10; i++) {
        char body[64];
        // Shown late, they tell the time actually left.
        if (i == 0)
            std::snprintf(body, sizeof body, "Starts now\n09:00");
        else
            std::snprintf(body, sizeof body, "Starts in %d minutes\n09:%02d", i, i);
        expected.emplace_back("Event " + std::to_string(i), body);
    }
    EXPECT_EQ(shown(bus_.notify_calls()), expected);
    for (int64_t id : ids) EXPECT_EQ(reminders_of(id)[0].second, t2);
}

TEST_F(SchedulerTick, AReminderThatCannotBeMarkedEndsTheTickAndIsShownAgainNextTime) {
    const Instant base = date_at_utc(2030y / 3 / 14, 12, 0);
    const int64_t first = add_event("First", base, {10});
    const int64_t second = add_event("Second", base + minutes(1), {10});
    // The trigger makes each UPDATE of a reminder row fail while reading still works, so the tick
    // breaks at the marking step, after the notification has gone out.
    ASSERT_TRUE(store().connection().exec("CREATE TRIGGER no_marks BEFORE UPDATE ON reminders"
                                          " BEGIN SELECT RAISE(FAIL, 'reminders are read-only'); END")
                    .has_value());

    EXPECT_EQ(tick(base), "pellor-calendar: reminder scheduler tick failed: database error: reminders are read-only\n");
    // Shown, but the tick stopped there: the second reminder was not visited.
    EXPECT_EQ(shown(bus_.notify_calls()),
              (std::vector<std::pair<std::string, std::string>>{{"First", "Starts now\n09:00"}}));

    // Without this the next tick would fail at the same step.
    ASSERT_TRUE(store().connection().exec("DROP TRIGGER no_marks").has_value());
    const Instant t2 = base + seconds(30);
    EXPECT_EQ(tick(t2), "pellor-calendar: fired 2 reminders\n");
    // First is shown twice and Second once. Sending comes before marking, so a failed mark leads
    // to a repeat and not to a lost reminder.
    EXPECT_EQ(bus_.notify_calls().size(), 3u);
    EXPECT_EQ(reminders_of(first)[0].second, t2);
    EXPECT_EQ(reminders_of(second)[0].second, t2);
}

// The service skips its scans between ticks while the file is unchanged and
// nothing is due; every change by another process and every reminder time
// still gets through.
TEST_F(SchedulerTick, QuietTicksMissNothing) {
    const Instant base = date_at_utc(2030y / 3 / 14, 12, 0);
    // Passed to each tick and kept between them, as the service loop would; it is empty before the
    // first tick.
    std::optional<QuietWindow> window;
    auto tick_at = [&](Instant now) {
        testing::internal::CaptureStderr();
        run_scheduler_tick(paths_, [now] { return now; }, &window);
        return testing::internal::GetCapturedStderr();
    };
    add_event("Later", base + minutes(20), {10});
    EXPECT_EQ(tick_at(base), "");
    ASSERT_TRUE(window);
    // Later starts at 12:20 UTC with a 10-minute reminder, so nothing is due before 12:10. The
    // time is kept as UTC text.
    EXPECT_EQ(window->next, "2030-03-14 12:10:00");
    EXPECT_EQ(tick_at(base + seconds(30)), "");

    add_event("Sooner", base + minutes(5), {10});  // due at once, written by someone else
    // The window reaches to 12:10, yet this reminder was due at 11:55. It fires because the
    // changed file makes the tick scan again.
    EXPECT_EQ(tick_at(base + seconds(60)), "pellor-calendar: fired 1 reminders\n");
    add_event("Bare", base + minutes(15), {});
    EXPECT_EQ(tick_at(base + seconds(90)), "");
    // One second before the window ends nothing fires; the tick at 12:10:00 itself has to look
    // again.
    EXPECT_EQ(tick_at(base + minutes(9) + seconds(59)), "");
    EXPECT_EQ(tick_at(base + minutes(10)), "pellor-calendar: fired 1 reminders\n");
    EXPECT_EQ(tick_at(base + minutes(15)), "pellor-calendar: fired 1 reminders\n");
    EXPECT_EQ(shown(bus_.notify_calls()),
              (std::vector<std::pair<std::string, std::string>>{{"Sooner", "Starts in 4 minutes\n09:05"},
                                                                {"Later", "Starts in 10 minutes\n09:20"},
                                                                {"Bare", "Starts now\n09:15"}}));
    // A clock that went back does not trust the window.
    add_event("Back", base + minutes(8), {10});
    // Back began eight minutes ago and its reminder time was 11:58, so it is delivered late here
    // and leaves nothing pending.
    EXPECT_EQ(tick_at(base + minutes(16)), "pellor-calendar: fired 1 reminders\n");
    EXPECT_EQ(tick_at(base - minutes(1)), "");
    ASSERT_TRUE(window);
    // The window itself is set while its next time is empty: a scan took place and found nothing
    // to wait for.
    EXPECT_EQ(window->next, std::nullopt) << "nothing is pending any more";
}

TEST_F(SchedulerTick, TurningTheSwitchOffBetweenTicksStopsAllWork) {
    const Instant now = date_at_utc(2030y / 3 / 14, 12, 0);
    int64_t ended = 0, due = 0, bare = 0;
    int clock_reads = 0, sleeps = 0;
    ServiceOptions options;
    // Three ticks have two sleeps between them, and the sleep hook uses those gaps to change the
    // switch and the store.
    options.max_ticks = 3;
    options.clock = [&] {
        clock_reads++;
        return now;
    };
    options.sleep = [&](nanoseconds) {
        if (++sleeps == 1) {
            // After tick 1: switch off, then work that a tick would do.
            write_text(paths_.events_enabled_file, "false\n");
            // Ended 20 minutes ago, so a working tick deletes it; its survival shows that the tick
            // with the switch off did no clean-up either.
            ended = add_event("Ended", now - hours(2), {10}, false, now - minutes(20));
            due = add_event("Due", now + minutes(5), {10});
            bare = add_event("Bare", now - minutes(1), {});
            return;
        }
        // After tick 2, which ran with the switch off: nothing was touched.
        EXPECT_EQ(clock_reads, 1);
        EXPECT_TRUE(store().get_event(ended).value().has_value());
        EXPECT_EQ(reminders_of(due), (std::vector<std::pair<int64_t, std::optional<Instant>>>{{10, std::nullopt}}));
        EXPECT_TRUE(reminders_of(bare).empty());
        EXPECT_EQ(bus_.notify_calls().size(), 0u);
        write_text(paths_.events_enabled_file, "true\n");
    };

    testing::internal::CaptureStderr();
    ASSERT_TRUE(run_reminder_service(paths_, options).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pellor-calendar: fired 2 reminders\n");
    EXPECT_EQ(sleeps, 2);
    // One read each for ticks 1 and 3.
    EXPECT_EQ(clock_reads, 2);
    EXPECT_FALSE(store().get_event(ended).value().has_value());
    // Bare comes first although the reminder time of Due, 11:55 UTC, is earlier than its own start
    // at 11:59. One minute after the start the text is still "Starts now".
    EXPECT_EQ(shown(bus_.notify_calls()), (std::vector<std::pair<std::string, std::string>>{
                                              {"Bare", "Starts now\n08:59"}, {"Due", "Starts in 5 minutes\n09:05"}}));
}

// A series reminds at every occurrence, once, however often the service
// stops and starts again.
TEST_F(SchedulerTick, EveryOccurrenceOfASeriesIsRemindedOnceAcrossRestarts) {
    const Instant first = date_at_utc(2030y / 3 / 4, 12, 0);  // a Monday, 09:00 local
    CalendarEvent standup = series("standup@test", "Standup", first, {10});
    const int64_t standup_id = save(standup);
    // Its third occurrence moved to 10:00, with a reminder of its own.
    CalendarEvent moved = standup;
    // The suffix names the original time of the occurrence, 14 days after the first at 12:00 UTC,
    // not the time it was moved to.
    moved.uid = "standup@test#RECURRENCE-ID=20300318T120000Z";
    // No rule of its own, so this event stands for a single occurrence and replaces the one the
    // series would give.
    moved.recurrence = Recurrence{std::nullopt, {"RECURRENCE-ID:20300318T120000Z"}};
    moved.start_utc = first + days(14) + hours(1);
    moved.end_utc = moved.start_utc + hours(1);
    moved.reminders = {{std::nullopt, std::nullopt, 5, std::nullopt}};
    save(moved);
    // Without reminders, so announced at its start; not in the second week.
    CalendarEvent sync = series("sync@test", "Sync", first + minutes(30), {});
    // 11 March 12:30 UTC is exactly the second occurrence of this series; an excluded time has to
    // match the start of the occurrence to remove it.
    sync.recurrence.raw_properties = {"EXDATE:20300311T123000Z"};
    save(sync);

    // Each run of the service is one week, and starts again at the moment
    // the previous run stopped, as a restarted service would.
    std::optional<Instant> last;
    for (int week = 0; week < 3; week++) {
        const Instant nine = first + days(7 * week);
        std::vector<Instant> times;
        // Repeats the last instant of the previous run, so anything delivered again merely because
        // of the restart would show up as an extra call.
        if (last) times.push_back(*last);
        // Minutes relative to 09:00 local, on and around each event: -10 is the standup reminder,
        // 30 the start of Sync and 55 the reminder of the moved occurrence. The others must stay
        // quiet.
        for (int m : {-11, -10, -5, 0, 30, 31, 55, 60, 61}) times.push_back(nine + minutes(m));
        times.push_back(nine + minutes(61) + seconds(30));
        last = times.back();
        size_t next = 0;
        ServiceOptions options;
        options.max_ticks = times.size();
        // Hands out one time per tick; at() throws if the clock is read more often than there are
        // ticks.
        options.clock = [&] { return times.at(next++); };
        options.sleep = [](nanoseconds) {};
        testing::internal::CaptureStderr();
        ASSERT_TRUE(run_reminder_service(paths_, options).has_value());
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(shown(bus_.notify_calls()),
              (std::vector<std::pair<std::string, std::string>>{{"Standup", "Starts in 10 minutes\n09:00"},
                                                                {"Sync", "Starts now\n09:30"},
                                                                {"Standup", "Starts in 10 minutes\n09:00"},
                                                                {"Sync", "Starts now\n09:30"},
                                                                {"Standup", "Starts in 5 minutes\n10:00"}}));
    // Recorded per occurrence, never in the reminder row.
    EXPECT_EQ(reminders_of(standup_id), (std::vector<std::pair<int64_t, std::optional<Instant>>>{{10, std::nullopt}}));
    EventStore after = store();
    auto count = after.connection().cached("SELECT count(*) FROM reminder_deliveries");
    // The result must hold a row before its column can be read, and a failed step counts as no
    // row.
    ASSERT_TRUE(count && (*count)->step().value_or(false));
    // Records of occurrences that can never fall due again are forgotten:
    // the last week's of each reminder remain.
    EXPECT_EQ((*count)->int64(0), 3);
    (*count)->reset();
}

// After a week without the service, a daily series brings no backlog: only
// the occurrence still under way or within the grace after its end.
TEST_F(SchedulerTick, AfterAGapOnlyTheOccurrenceStillWithinItsGraceIsDelivered) {
    const Instant first = date_at_utc(2030y / 3 / 4, 12, 0);  // 09:00 to 09:30 local, daily
    struct Case {
        std::vector<int64_t> reminders;
        seconds after_start;  // of the occurrence a week later
        const char* body;     // nullptr: nothing is shown
    };
    // With the end at 09:30 local, the -30 reminder is due exactly then: one minute later it is
    // shown, six minutes later it is dropped. A 10-minute reminder still goes out 20 minutes into
    // the event but not ten minutes after its end.
    const Case cases[] = {
        {{10}, -minutes(3), "Starts in 3 minutes\n09:00"},
        {{10}, minutes(20), "Started 20 minutes ago\n09:00"},
        {{10}, minutes(40), nullptr},  // ended, and its time is long past
        {{-30}, minutes(31), "Event in progress\nStarted at 09:00"},
        {{-30}, minutes(36), nullptr},
        {{}, minutes(2), "Started 2 minutes ago\n09:00"},
        {{}, minutes(40), nullptr},
    };
    for (const auto& c : cases) {
        // Each case begins with an empty store and no purge hint from the case before; removing a
        // file that does not exist is no error here.
        std::filesystem::remove(paths_.database_file);
        std::filesystem::remove(paths_.state_dir / "purge-hint");
        CalendarEvent daily = series("daily@test", "Daily", first, c.reminders, "FREQ=DAILY");
        daily.end_utc = first + minutes(30);
        save(daily);
        // A series without reminders is announced at its start, which is the same as an offset of
        // 0.
        const int64_t offset = c.reminders.empty() ? 0 : c.reminders[0];
        // Delivers the first occurrence on time, so that the week that follows is a gap in a
        // series already running.
        tick(first - minutes(offset));
        // The server keeps running through all cases, so calls up to this point are counted and
        // skipped in the comparison.
        const size_t before = bus_.notify_calls().size();
        // Six whole occurrences lie between the two ticks; any reminder for one of them would
        // appear as an unexpected extra call.
        tick(first + days(7) + c.after_start);
        std::vector<std::pair<std::string, std::string>> expected;
        if (c.body) expected.emplace_back("Daily", c.body);
        auto calls = shown(bus_.notify_calls());
        EXPECT_EQ(std::vector(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), expected)
            << "reminder " << offset << ", " << c.after_start.count() << " s after the start";
    }
}

}  // namespace
}  // namespace pellor
