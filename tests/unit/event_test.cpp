/*
 * Checks how calendar events are created, which time zone name they receive, when they count as
 * valid, and how stored source words map to EventSource. The creation tests rely on a fixed start
 * instant, and the zone test switches the local zone for each row.
 */
#include <gtest/gtest.h>

#include <set>

#include "calendar/event.hpp"
#include "zone.hpp"

using namespace pellor;
using namespace std::chrono;

TEST(CalendarEvent, CreateGivesLocalDefaults) {
    // Starting at 23:30 makes the default one-hour length cross midnight, so the end must fall on
    // the next day at 00:30.
    Instant start = date_at_utc(year{2026} / 1 / 1, 23, 30);
    auto e = CalendarEvent::create(7, "Standup", start);
    EXPECT_FALSE(e.id);
    EXPECT_EQ(e.calendar_id, 7);
    EXPECT_EQ(e.end_utc, date_at_utc(year{2026} / 1 / 2, 0, 30));
    ASSERT_EQ(e.uid.size(), 36u + std::string("@pellor-calendar").size());
    EXPECT_TRUE(e.uid.ends_with("@pellor-calendar"));
    // In a UUID's text form the version digit follows 8 characters, a hyphen, 4 characters and
    // another hyphen, which is index 14.
    EXPECT_EQ(e.uid[14], '4');  // version nibble
    EXPECT_TRUE(e.dirty);
    EXPECT_FALSE(e.deleted);
    EXPECT_EQ(e.created_at, e.updated_at);
    EXPECT_TRUE(e.recurrence.is_empty());
    ASSERT_EQ(e.reminders.size(), 1u);
    EXPECT_EQ(e.reminders[0].minutes_before, 10);
    std::set<std::string> uids;
    for (int i = 0; i < 100; i++) uids.insert(CalendarEvent::create(1, "x", start).uid);
    // A set drops duplicates, so a size of 100 means no uid was repeated.
    EXPECT_EQ(uids.size(), 100u);
}

// A new event carries the name of the zone it was made in, so that a
// repeating one keeps its local hour; 'UTC' stands in where none is known.
TEST(CalendarEvent, CreateNamesTheLocalZone) {
    struct Case {
        const char* tz;
        const char* expected;
    };
    const Case cases[] = {
        {"America/New_York", "America/New_York"},
        {":Asia/Kolkata", "Asia/Kolkata"},
        {"/usr/share/zoneinfo/Australia/Sydney", "Australia/Sydney"},
        {"UTC", "UTC"},
        {"Nowhere/Atlantis", "UTC"},
    };
    for (const auto& c : cases) {
        test::LocalZone zone(c.tz);
        EXPECT_EQ(CalendarEvent::create(1, "x", Instant{}).timezone, c.expected) << c.tz;
    }
}

TEST(CalendarEvent, Validation) {
    Instant start = date_at_utc(year{2026} / 1 / 1, 10);
    auto e = CalendarEvent::create(1, " a ", start);
    EXPECT_TRUE(e.validate());
    e.end_utc = e.start_utc;
    EXPECT_TRUE(e.validate());
    e.end_utc = e.start_utc - microseconds(1);  // the smallest step an instant takes
    ASSERT_FALSE(e.validate());
    EXPECT_EQ(e.validate().error().display(), "configuration error: event end must be equal to or after start");
    e.title = " \t ";
    // The end still lies before the start here, so this also fixes the order of checks: the title
    // is reported first.
    EXPECT_EQ(e.validate().error().debug(), "Configuration(\"event title cannot be empty\")");
}

TEST(EventSource, TextMapping) {
    EXPECT_EQ(event_source_from_text("caldav"), EventSource::CalDav);
    EXPECT_EQ(event_source_from_text("ics"), EventSource::Ics);
    // Matching is exact and case-sensitive, and unknown words become Local instead of failing.
    for (const char* other : {"local", "", "CalDAV", "ICS", "x"})
        EXPECT_EQ(event_source_from_text(other), EventSource::Local) << other;
    EXPECT_STREQ(event_source_text(EventSource::CalDav), "caldav");
}
