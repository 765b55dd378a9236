// Importing the same calendar file again while the reminder service runs
// shows no reminder a second time.
#include <gtest/gtest.h>

#include "calendar/time.hpp"
#include "ical/import.hpp"
#include "reminders/scheduler.hpp"
#include "service_bus.hpp"

namespace pellor {
namespace {

using namespace std::chrono;
using test::NotificationBus;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

// Builds a small calendar feed around the current time, then imports it and fires due reminders
// three times over. The first round delivers both events and later rounds deliver none, which
// holds only if a repeated import keeps the record of what was shown.
std::string ics_time(Instant t) {
    std::string s = format_timestamp(floor<seconds>(t));  // 2026-06-01T12:00:00+00:00
    // The sample becomes 20260601T120000Z: separators and offset are cut by position, and "Z" is
    // right because the offset is zero.
    return s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2) + "T" + s.substr(11, 2) + s.substr(14, 2) +
           s.substr(17, 2) + "Z";
}

TEST(ServiceReimport, ReimportingTheSameFileShowsNothingAgain) {
    ScopedEnv tz{"TZ", "UTC"};
    reload_local_zone();
    NotificationBus bus;
    bus.start_server();
    TempDir dir;
    ScopedEnv path{"PATH", (dir / "bin").c_str()};  // no sound player
    AppPaths paths = test::temp_paths(dir);
    write_text(paths.events_enabled_file, "true\n");

    const Instant now = now_utc();
    auto vevent = [](const std::string& uid, Instant start, const std::string& alarm) {
        return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART:" + ics_time(start) +
               "\r\nDTEND:" + ics_time(start + hours(1)) + "\r\n" + alarm + "END:VEVENT\r\n";
    };
    const auto file = dir / "feed.ics";
    // The first alarm fell due five minutes ago; the second event has no alarm and is announced
    // for its start a minute ago.
    write_text(file, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" +
                         vevent("alarm", now + minutes(5), "BEGIN:VALARM\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n") +
                         vevent("no-alarm", now - minutes(1), "") + "END:VCALENDAR\r\n");

    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        testing::internal::CaptureStdout();
        auto imported = import_ics(paths, file);
        // Ends the capture before the assertion can leave the test.
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(imported) << imported.error().debug();
        auto fired = fire_due_reminders(paths);
        ASSERT_TRUE(fired) << fired.error().debug();
        EXPECT_EQ(*fired, round == 0 ? 2 : 0);
    }
    EXPECT_EQ(bus.notify_calls().size(), 2u);
    reload_local_zone();
}

}  // namespace
}  // namespace pellor
