// Notifications against a real notification server on a private bus.
#include <gtest/gtest.h>

#include "calendar/time.hpp"
#include "reminders/notification.hpp"
#include "service_bus.hpp"

namespace pellor {
namespace {

using namespace std::chrono;
using nlohmann::json;
using test::NotificationBus;
using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

// Sends reminders over a private session bus to a real notification server and compares the calls
// it recorded with complete expected argument lists. The fixture fixes the time zone, starts the
// bus and puts a fake sound player on PATH, so that body texts and the sound command are
// predictable. A test starts the server it needs, sends, then reads the calls back; the failure
// tests check the returned error instead.
json text(const std::string& s) { return {{"type", "s"}, {"value", s}}; }

// The complete argument list of one Notify call.
json notify_args(const std::string& summary, const std::string& body) {
    // Compared as a whole, so the order and D-Bus type of each argument count as much as its
    // value.
    return json::array({
        text("Pellor Calendar"),
        {{"type", "u"}, {"value", 0}},
        text("x-office-calendar"),
        text(summary),
        text(body),
        {{"type", "as"}, {"value", json::array()}},
        {{"type", "a{sv}"}, {"value", {{"sound-name", text("bell")}}}},
        {{"type", "i"}, {"value", 8000}},
    });
}

class Notification : public ::testing::Test {
protected:
    ScopedEnv tz_{"TZ", "BRT3"};  // three hours behind UTC
    NotificationBus bus_;
    TempDir dir_;
    // Declared after bus_ because dbus-run-session is looked up on PATH, and after dir_ because it
    // points into it.
    ScopedEnv path_{"PATH", (dir_ / "bin").c_str()};
    const Instant start_ = date_at_utc(2030y / 3 / 14, 12, 30);  // 09:30 local

    void SetUp() override {
        // The members are built before SetUp runs, so TZ is already BRT3 when the zone is read
        // again here.
        reload_local_zone();
        // A sound player that records how it was started.
        write_text(dir_ / "bin" / "canberra-gtk-play",
                   "#!/bin/sh\necho \"$*\" >> '" + (dir_ / "sound").string() + "'\n");
        std::filesystem::permissions(dir_ / "bin" / "canberra-gtk-play", std::filesystem::perms::owner_all);
    }
    void TearDown() override { reload_local_zone(); }

    CalendarEvent event(const std::string& title, bool all_day = false) {
        // 03:00 UTC is 00:00 in this zone, so an all-day event starts at local midnight.
        CalendarEvent e = CalendarEvent::create(1, title, all_day ? date_at_utc(2030y / 3 / 14, 3, 0) : start_);
        e.all_day = all_day;
        return e;
    }
};

TEST_F(Notification, SendsExactlyTheFixedFieldsWithTitleAndBodyThenTheSound) {
    bus_.start_server();
    ASSERT_TRUE(send_reminder_notification(event("Standup"), 15).has_value());
    EXPECT_EQ(bus_.notify_calls(), json::array({notify_args("Standup", "Starts in 15 minutes\n09:30")}));
    // The player is a separate process, so its record may appear only after the send has returned.
    EXPECT_TRUE(test::eventually([&] { return read_text(dir_ / "sound") == "-i bell\n"; }))
        << read_text(dir_ / "sound");
}

TEST_F(Notification, CarriesEachBodyTextAndAnEmptyTitleUnchanged) {
    bus_.start_server();
    struct Case {
        CalendarEvent event;
        int64_t minutes_before;
    } cases[] = {
        {event("Timed"), 10}, {event("Timed"), 0}, {event("Timed"), -30}, {event("Holiday", true), -30},
        {event(""), 1},
    };
    for (const auto& c : cases) ASSERT_TRUE(send_reminder_notification(c.event, c.minutes_before).has_value());
    // Negative minutes lie after the start: -30 gives a timed event the in-progress text, while an
    // all-day event gets a text without a time.
    EXPECT_EQ(bus_.notify_calls(), json::array({
                                       notify_args("Timed", "Starts in 10 minutes\n09:30"),
                                       notify_args("Timed", "Starts now\n09:30"),
                                       notify_args("Timed", "Event in progress\nStarted at 09:30"),
                                       notify_args("Holiday", "All-day event reminder"),
                                       notify_args("", "Starts in 1 minutes\n09:30"),
                                   }));
}

TEST_F(Notification, FailureIsANotificationErrorWithTheClientMessageAndNoSound) {
    struct Case {
        const char* name;
        bool server;
        bool refuse;
        const char* display;
    } cases[] = {
        {"no server on the bus", false, false,
         "notification error: org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.Notifications "
         "was not provided by any .service files"},
        {"server refuses", true, true,
         "notification error: org.freedesktop.Notifications.Error.Refused: notification refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.server) bus_.start_server(c.refuse);
        auto sent = send_reminder_notification(event("Standup"), 10);
        ASSERT_FALSE(sent.has_value());
        EXPECT_EQ(sent.error().kind(), ErrorKind::Notification);
        EXPECT_EQ(sent.error().display(), c.display);
        // Also runs for the case that started no server; command() throws unless the reply is
        // "ok", so stopping an absent server has to succeed.
        bus_.stop_server();
    }
    // The fake player creates this file when it runs.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "sound"));
}

TEST(NotificationWithoutBus, FailsWithTheClientMessage) {
    TempDir dir;
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str());
    auto sent = send_reminder_notification(CalendarEvent::create(1, "Standup", now_utc()), 10);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().kind(), ErrorKind::Notification);
    // Just the prefix is fixed here; the next check asks for some client text after it.
    EXPECT_EQ(sent.error().display().rfind("notification error: ", 0), 0u);
    EXPECT_GT(sent.error().display().size(), std::string("notification error: ").size());
}

}  // namespace
}  // namespace pellor
