/*
 * Checks when a reminder is still worth showing and how the service loop behaves around it.
 * should_notify is tested directly with fixed instants. run_reminder_service is driven through
 * ServiceOptions, whose clock and sleep are replaced by recorders and whose tick limit makes the
 * loop end. The loop tests then compare the order of steps, the standard error output, the log
 * records and whether a database file appeared.
 */
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calendar/time.hpp"
#include "log_capture.hpp"
#include "support/logging.hpp"
#include "reminders/scheduler.hpp"
#include "temp_dir.hpp"

namespace pellor {
namespace {

using namespace std::chrono;
using test::TempDir;
using test::write_text;

TEST(ShouldNotify, RemindersAfterTheStartExpireAfterTwoMinutes) {
    const Instant start = date_at_utc(2030y / 3 / 14, 12, 0);
    const CalendarEvent event = CalendarEvent::create(1, "Review", start);
    // A negative offset is due after the start, and its two minutes count from that due time, not
    // from the start. With -60 the reminder is due an hour after the start, so at 90 minutes it is
    // 30 minutes late and dropped. With an offset of zero or more there is no limit, even a year
    // later.
    struct Case {
        int64_t minutes_before;
        Instant now;
        bool notify;
    } cases[] = {
        {10, start + hours(24 * 365), true},  // at or before the start: always
        {0, start + hours(5), true},
        {-2, start + minutes(2), true},  // on time
        {-2, start + minutes(2) + seconds(119), true},
        {-2, start + minutes(2) + seconds(120), true},                     // exactly the limit
        {-2, start + minutes(2) + seconds(120) + microseconds(1), false},  // any fraction past it
        {-2, start + minutes(2) + seconds(121), false},
        {-60, start + minutes(90), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(should_notify(event, c.minutes_before, c.now), c.notify)
            << c.minutes_before << " at " << format_timestamp(c.now);
}

TEST(ShouldNotify, ExtremeOffsetsDoNotOverflow) {
    // The event and now lie about 290 years either side of the epoch, so the gap of some 580 years
    // does not fit a signed 64-bit count of nanoseconds, which ends near 292.
    CalendarEvent event = CalendarEvent::create(1, "Old", Instant{} - hours(24 * 365 * 290));
    const Instant now = Instant{} + hours(24 * 365 * 290);
    EXPECT_TRUE(should_notify(event, std::numeric_limits<int64_t>::max(), now));
    // The smallest offset puts the due time far beyond now, so the reminder has not expired.
    // Negating this value or scaling it to a finer unit would overflow.
    EXPECT_TRUE(should_notify(event, std::numeric_limits<int64_t>::min(), now));
    EXPECT_FALSE(should_notify(event, -1, now));
}

// The scheduler's log records as "level message" lines.
struct LogCapture : test::TargetLog {
    LogCapture() : TargetLog(kSchedulerLogTarget) {}
};

// Records what the loop does instead of sleeping.
struct LoopProbe {
    std::vector<std::string> steps;
    std::vector<nanoseconds> sleeps;
    // Stays the same unless a test changes it, so the ticks of one run see the same time.
    Instant now = date_at_utc(2030y / 3 / 14, 12, 0);

    // The callbacks keep a pointer to this probe, so it must outlive the service run that uses
    // them. The limit counts ticks, not sleeps.
    ServiceOptions options(std::uint64_t ticks) {
        ServiceOptions o;
        o.clock = [this] {
            steps.push_back("clock");
            return now;
        };
        o.sleep = [this](nanoseconds d) {
            steps.push_back("sleep");
            sleeps.push_back(d);
        };
        o.max_ticks = ticks;
        return o;
    }
};

TEST(ReminderService, EndsAtOnceUnlessTheSwitchIsOn) {
    // A missing file, an empty one, a wrong-case word and an unknown word all end the service just
    // as an explicit off does. It still reports success, and it stops before any clock reading,
    // sleep or database file.
    const char* off[] = {nullptr, "", "True\n", "false\n", "0", "maybe"};
    for (const char* content : off) {
        SCOPED_TRACE(content ? content : "(missing)");
        TempDir dir;
        AppPaths paths = test::temp_paths(dir);
        if (content) write_text(paths.events_enabled_file, content);
        LoopProbe probe;
        LogCapture log;
        testing::internal::CaptureStderr();
        auto status = run_reminder_service(paths, probe.options(3));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(log.text(), "");
        EXPECT_TRUE(status.has_value());
        EXPECT_TRUE(probe.steps.empty());
        EXPECT_FALSE(std::filesystem::exists(paths.database_file));
    }
}

TEST(ReminderService, TicksAtOnceThenSleepsThirtySecondsAfterEachTick) {
    TempDir dir;
    AppPaths paths = test::temp_paths(dir);
    write_text(paths.events_enabled_file, "  true \n");
    LoopProbe probe;
    LogCapture log;
    testing::internal::CaptureStderr();
    auto status = run_reminder_service(paths, probe.options(3));
    // Nothing was due: nothing is printed, and only a debug record is logged.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(log.text(), "debug fired 0 reminders\ndebug fired 0 reminders\ndebug fired 0 reminders\n");
    EXPECT_TRUE(status.has_value());
    // Three ticks make two sleeps: the first tick comes without a wait, and nothing is slept after
    // the last.
    EXPECT_EQ(probe.steps, (std::vector<std::string>{"clock", "sleep", "clock", "sleep", "clock"}));
    EXPECT_EQ(probe.sleeps, (std::vector<nanoseconds>{seconds(30), seconds(30)}));
    EXPECT_TRUE(std::filesystem::exists(paths.database_file));
}

TEST(ReminderService, ATickThatCannotOpenTheStoreReportsAndTheLoopGoesOn) {
    TempDir dir;
    AppPaths paths = test::temp_paths(dir);
    write_text(paths.events_enabled_file, "on");
    std::filesystem::create_directories(paths.database_file);  // a directory in the way
    LoopProbe probe;
    LogCapture log;
    testing::internal::CaptureStderr();
    auto status = run_reminder_service(paths, probe.options(2));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(status.has_value());
    const std::string prefix = "pellor-calendar: reminder scheduler tick failed: database error: ";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(err.rfind(prefix, 0), 0u) << err;
    // One line per tick, and the clock is never read without a store.
    auto first_end = err.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    // What follows the first newline must equal the first line, newline included, so the output is
    // exactly the same message twice.
    EXPECT_EQ(err.substr(first_end + 1), err.substr(0, first_end + 1));
    EXPECT_EQ(probe.steps, (std::vector<std::string>{"sleep"}));
    // The log record drops the program name: "pellor-calendar: " is 17 characters long, and the
    // extra 1 keeps the newline, so the rest of the printed line follows "warning ".
    const std::string record = "warning " + err.substr(17, first_end - 17 + 1);
    EXPECT_EQ(log.text(), record + record);
}

}  // namespace
}  // namespace pellor
