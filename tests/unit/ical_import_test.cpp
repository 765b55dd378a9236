/*
 * Checks the iCalendar reader in layers: single date and trigger values, then whole calendar
 * texts, then files, and finally import_ics writing into a real database. Text goes through
 * parse_ok or parse_err, which set the local zone, pass a fixed calendar id and time, and expect
 * success or failure. Errors are compared by their full message, including the line number, so
 * rewording one means changing it here. The fixture at the end shows what the store adds: rows
 * matched by UID, and events kept or dropped when something fails midway.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <set>

#include "ical/import.hpp"
#include "storage/database.hpp"
#include "temp_dir.hpp"
#include "zone.hpp"

using namespace pellor;
using namespace std::chrono;
using pellor::test::TempDir;

namespace {

Instant utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return date_at_utc(year{y} / mo / d, h, mi, s);
}

// Passed to the parser as the current time. It differs from the event dates used below, so a
// creation time mixed up with a start would be noticed.
const Instant kNow = utc(2026, 3, 1, 12, 0, 0);

// A VCALENDAR around the given lines; lines end in CR LF.
std::string calendar(const std::string& body) {
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
    out += body;
    out += "END:VCALENDAR\r\n";
    return out;
}

// The properties must each end in CR LF, or the last one would run into END:VEVENT.
std::string vevent(const std::string& props) { return "BEGIN:VEVENT\r\n" + props + "END:VEVENT\r\n"; }

// Floating times and dates are local, so every parse here runs in a zone
// the test names (UTC unless it says otherwise).
std::vector<CalendarEvent> parse_ok(const std::string& text, const char* tz = "UTC") {
    pellor::test::LocalZone zone(tz);
    auto r = parse_ics_text(text, 7, kNow);
    EXPECT_TRUE(r) << (r ? "" : r.error().debug());
    // After a failure an empty list is returned, so that the caller's check of the size stops the
    // test instead of a bad access.
    return r ? *r : std::vector<CalendarEvent>{};
}

AppError parse_err(const std::string& text) {
    pellor::test::LocalZone zone("UTC");
    auto r = parse_ics_text(text, 7, kNow);
    EXPECT_FALSE(r) << "parsed " << (r ? r->size() : 0) << " events";
    return r ? AppError::ics("(no error)") : r.error();
}

// ---------------------------------------------------------------------------
// parse_ics_datetime

struct DatetimeCase {
    const char* value;
    Instant expected;
};

TEST(IcsDatetime, ReadsEveryAcceptedForm) {
    // Makes the floating value 20260105T100000 equal to 10:00 UTC whatever the zone of the
    // machine.
    pellor::test::LocalZone zone("UTC");
    // Three forms are read: eight digits, the compact date and time, and the dashed form with an
    // offset. The offset is subtracted: 10:00+02:00 is 08:00 UTC and 10:00-03:30 is 13:30 UTC.
    // Second 60 is brought back to 59 and does not roll into the next year. The years 1 and 9999
    // are both accepted.
    const DatetimeCase cases[] = {
        {"20260105", utc(2026, 1, 5)},
        {"20260105T100000Z", utc(2026, 1, 5, 10)},
        {"20260105T100000", utc(2026, 1, 5, 10)},     // floating: local time, here UTC
        {"20260105T100000ZZZ", utc(2026, 1, 5, 10)},  // every trailing Z goes
        {"2026-01-05T10:00:00+02:00", utc(2026, 1, 5, 8)},
        {"2026-01-05T10:00:00-03:30", utc(2026, 1, 5, 13, 30)},
        {"2026-01-05 10:00:00Z", utc(2026, 1, 5, 10)},
        {"2026-01-05t10:00:00z", utc(2026, 1, 5, 10)},
        {"20241231T235960Z", utc(2024, 12, 31, 23, 59, 59)},
        {"16780101", utc(1678, 1, 1)},
        {"22611231T235959Z", utc(2261, 12, 31, 23, 59, 59)},
        {"16040315", utc(1604, 3, 15)},  // a birthday of unknown year
        {"00010101", utc(1, 1, 1)},
        {"99991231", utc(9999, 12, 31)},
        {"99991231T235959Z", utc(9999, 12, 31, 23, 59, 59)},
        {"9999-12-31T00:00:00Z", utc(9999, 12, 31)},
    };
    for (const auto& c : cases) {
        auto r = parse_ics_datetime(c.value);
        ASSERT_TRUE(r) << c.value << ": " << r.error().debug();
        // Compared as text, so a failure shows two readable times.
        EXPECT_EQ(format_timestamp(*r), format_timestamp(c.expected)) << c.value;
    }
    auto frac = parse_ics_datetime("2026-01-05T10:00:00.25Z");
    ASSERT_TRUE(frac);
    // A fraction of .25 seconds is kept and written as 250 milliseconds.
    EXPECT_EQ(format_timestamp(*frac), "2026-01-05T10:00:00.250+00:00");
}

TEST(IcsDatetime, RejectsWithTheSpecifiedMessages) {
    // A value of eight characters is taken for a date and gets the "invalid date" message, so even
    // 2026-1-5 does; the rest are "unsupported". The compact form wants capital T and Z, although
    // the dashed form takes small ones, and the dashed form needs an offset. Nothing is trimmed: a
    // leading space makes the value unsupported and shows up in the message.
    const std::pair<const char*, const char*> cases[] = {
        {"20261305", "invalid date 20261305: input is out of range"},
        {"20260230", "invalid date 20260230: input is out of range"},
        {"20260100", "invalid date 20260100: input is out of range"},
        {"99999999", "invalid date 99999999: input is out of range"},
        // Year 0 is no year of the calendar's.
        {"00000101", "invalid date 00000101: input is out of range"},
        {"2026abcd", "invalid date 2026abcd: input contains invalid characters"},
        {"2026-1-5", "invalid date 2026-1-5: input contains invalid characters"},
        {"abcd", "unsupported datetime: abcd"},
        {"", "unsupported datetime: "},
        {"20260105T1000", "unsupported datetime: 20260105T1000"},
        {"20260105T250000Z", "unsupported datetime: 20260105T250000Z"},
        {"20260105t100000", "unsupported datetime: 20260105t100000"},
        {"20260105T100000z", "unsupported datetime: 20260105T100000z"},
        {"00001231T000000Z", "unsupported datetime: 00001231T000000Z"},
        {"0000-12-31T00:00:00Z", "unsupported datetime: 0000-12-31T00:00:00Z"},
        {"2026-01-05T10:00:00", "unsupported datetime: 2026-01-05T10:00:00"},
        {" 20260105T100000Z", "unsupported datetime:  20260105T100000Z"},
    };
    for (const auto& [value, message] : cases) {
        auto r = parse_ics_datetime(value);
        ASSERT_FALSE(r) << value;
        EXPECT_EQ(r.error().kind(), ErrorKind::Ics) << value;
        EXPECT_EQ(r.error().payload_text(), message) << value;
    }
}

// ---------------------------------------------------------------------------
// parse_trigger_minutes

TEST(IcsTrigger, EveryDurationFormInWholeMinutes) {
    // The result is minutes before the start, so a trigger after it is negative. Fractions round
    // towards the earlier moment: -PT90S, 1.5 minutes before, gives 2, and PT90S, 1.5 minutes
    // after, gives -1. Units add up: -P1DT12H is 1440 + 720 = 2160.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"-PT15M", 15},
        {"-PT0M", 0},
        {"  -PT15M\t", 15},
        {"\xE2\x80\x83-PT15M", 15},  // Unicode white space is trimmed too
        {"-PT-PT5M", 5},             // older loose forms still read: every leading -PT goes
        {"-PT5MMM", 5},              // and every trailing M
        {"-PT+5M", 5},
        {"-PT-5M", -5},
        {"-PT9223372036854775807M", INT64_MAX},
        {"-PT-9223372036854775808M", INT64_MIN},
        {"-PT9223372036854775808M", std::nullopt},  // overflow
        {"-PT1H", 60},
        {"-PT1H30M", 90},
        {"-P0DT0H30M0S", 30},  // as Google writes it
        {"-PT900S", 15},
        {"-PT600S", 10},  // as our own export writes it
        {"-PT90S", 2},    // rounded so the reminder never comes late
        {"PT90S", -1},
        {"-P1D", 1440},
        {"-P1W", 10080},
        {"-P1DT12H", 2160},
        {"PT15M", -15},  // after the start
        {"+PT15M", -15},
        {"P0D", 0},
        {"-pt15m", 15},
        {"-PTM", std::nullopt},
        {"-PT", std::nullopt},
        {"-P", std::nullopt},
        {"-PT1M1H", std::nullopt},  // units out of order
        {"-P1H", std::nullopt},     // hours belong after T
        {"-PT1D", std::nullopt},
        {"M", std::nullopt},
        {"", std::nullopt},
        {"-PT+-5M", std::nullopt},
        {"-PT1 5M", std::nullopt},
        {"20260105T100000Z", std::nullopt},
    };
    // No value and 0 are different results: P0D is a reminder at the start, while an unreadable
    // trigger such as "-PT" gives none.
    for (const auto& [value, expected] : cases) EXPECT_EQ(parse_trigger_minutes(value), expected) << value;
}

// ---------------------------------------------------------------------------
// parse_ics_text: mapping

TEST(IcsImportParse, CountsOnlyVeventsWithAStart) {
    // The VTODO has a start but is no event, and the VEVENT without a start is passed over without
    // an error.
    auto events = parse_ok(calendar(
        "BEGIN:VTODO\r\nDTSTART:20260101T090000Z\r\nSUMMARY:todo\r\nEND:VTODO\r\n" +
        vevent("UID:no-start\r\nSUMMARY:skipped\r\n") +
        vevent("UID:one\r\nDTSTART:20260105T090000Z\r\nSUMMARY:first\r\n") +
        vevent("UID:two\r\nDTSTART:20260106T090000Z\r\nSUMMARY:second\r\n")));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].uid, "one");
    EXPECT_EQ(events[1].uid, "two");
}

TEST(IcsImportParse, EmptyCalendarGivesNoEvents) {
    // A calendar with nothing in it is a success. A text with no calendar at all is an error, as
    // the malformed cases show.
    EXPECT_TRUE(parse_ok("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n").empty());
}

TEST(IcsImportParse, MapsEveryField) {
    auto events = parse_ok(calendar(vevent(
        "UID:abc@example.com\r\n"
        "SUMMARY:Team sync\r\n"
        "DESCRIPTION:Agenda\r\n"
        "LOCATION:Room 4\r\n"
        "DTSTART;TZID=Europe/Berlin:20260105T100000\r\n"
        "DTEND;TZID=Europe/Berlin:20260105T113000\r\n"
        "RRULE:FREQ=WEEKLY;BYDAY=MO\r\n"
        "STATUS:CONFIRMED\r\n")));
    ASSERT_EQ(events.size(), 1u);
    const CalendarEvent& e = events[0];
    // The parser does not touch the store, so there is no id yet.
    EXPECT_FALSE(e.id);
    EXPECT_EQ(e.uid, "abc@example.com");
    EXPECT_EQ(e.calendar_id, 7);
    EXPECT_EQ(e.title, "Team sync");
    EXPECT_EQ(e.description, "Agenda");
    EXPECT_EQ(e.location, "Room 4");
    // The TZID decides, not the local zone, which is UTC here. Berlin is one hour ahead in
    // January, so the end at 11:30 becomes 10:30 UTC.
    EXPECT_EQ(e.start_utc, utc(2026, 1, 5, 9));  // 10:00 in Berlin
    EXPECT_EQ(e.end_utc, utc(2026, 1, 5, 10, 30));
    EXPECT_FALSE(e.all_day);
    EXPECT_EQ(e.timezone, "Europe/Berlin");
    EXPECT_EQ(e.recurrence.rrule, "FREQ=WEEKLY;BYDAY=MO");
    // The STATUS line leaves no trace here: it is not among the properties that are carried along
    // as raw text.
    EXPECT_TRUE(e.recurrence.raw_properties.empty());
    EXPECT_EQ(e.created_at, kNow);
    // A new event gets the same time for creation and update, the one passed in by the caller.
    EXPECT_EQ(e.updated_at, kNow);
    EXPECT_EQ(e.source, EventSource::Ics);
    EXPECT_FALSE(e.external_etag);
    EXPECT_FALSE(e.remote_url);
    EXPECT_FALSE(e.dirty);
    EXPECT_FALSE(e.deleted);
    EXPECT_TRUE(e.reminders.empty());
}

TEST(IcsImportParse, DefaultsForMissingProperties) {
    // Two events without a UID, to see that they get different ones, and a third whose UID and
    // texts are present but empty.
    auto events = parse_ok(calendar(vevent("DTSTART:20260105T100000Z\r\n") + vevent("DTSTART:20260105T100000Z\r\n") +
                                    vevent("UID:\r\nSUMMARY:\r\nDESCRIPTION:\r\nDTSTART:20260105T100000Z\r\n")));
    ASSERT_EQ(events.size(), 3u);
    // A random UUID followed by a fixed suffix, which tells generated UIDs from those found in a
    // file.
    std::regex generated("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}@import\\.pellor-calendar");
    EXPECT_TRUE(std::regex_match(events[0].uid, generated)) << events[0].uid;
    EXPECT_NE(events[0].uid, events[1].uid);
    EXPECT_EQ(events[0].title, "Untitled event");
    // A property that is absent gives no value, whereas an empty one gives an empty string, as the
    // third event shows.
    EXPECT_FALSE(events[0].description);
    EXPECT_FALSE(events[0].location);
    EXPECT_EQ(events[0].timezone, "UTC");  // the zone its start was written in
    EXPECT_FALSE(events[0].recurrence.rrule);
    // Without an end the event lasts one hour, from 10:00 to 11:00.
    EXPECT_EQ(events[0].end_utc, utc(2026, 1, 5, 11));
    // Present but empty values are kept as they are, except the UID: an
    // empty one is as good as none, so such events never share a row.
    EXPECT_TRUE(std::regex_match(events[2].uid, generated)) << events[2].uid;
    EXPECT_NE(events[2].uid, events[0].uid);
    EXPECT_EQ(events[2].title, "");
    EXPECT_EQ(events[2].description, "");
}

TEST(IcsImportParse, AllDayFollowsValueParameterOrLength) {
    // VALUE decides the flag; without it, a value of eight digits means a date. The default end of
    // one day needs both the flag and a bare date: VALUE=DATE with 20260105T100000Z is all-day but
    // ends an hour later, and VALUE=DATE-TIME with 20260105 is not all-day and ends at 01:00.
    struct Case {
        const char* dtstart;
        bool all_day;
        Instant start;
        Instant end;
    };
    // A date without an end lasts one day; a timed start one hour.
    const Case cases[] = {
        {"DTSTART;VALUE=DATE:20260105", true, utc(2026, 1, 5), utc(2026, 1, 6)},
        {"DTSTART:20260105", true, utc(2026, 1, 5), utc(2026, 1, 6)},
        {"DTSTART;VALUE=DATE-TIME:20260105", false, utc(2026, 1, 5), utc(2026, 1, 5, 1)},
        {"DTSTART;VALUE=DATE:20260105T100000Z", true, utc(2026, 1, 5, 10), utc(2026, 1, 5, 11)},
        {"DTSTART;VALUE=\"DATE\":20260105", true, utc(2026, 1, 5), utc(2026, 1, 6)},
        {"DTSTART;VALUE=date:20260105", true, utc(2026, 1, 5), utc(2026, 1, 6)},  // values without regard to case
        {"DTSTART:20260105T100000Z", false, utc(2026, 1, 5, 10), utc(2026, 1, 5, 11)},
    };
    for (const auto& c : cases) {
        auto events = parse_ok(calendar(vevent(std::string(c.dtstart) + "\r\n")));
        ASSERT_EQ(events.size(), 1u) << c.dtstart;
        EXPECT_EQ(events[0].all_day, c.all_day) << c.dtstart;
        EXPECT_EQ(events[0].start_utc, c.start) << c.dtstart;
        EXPECT_EQ(events[0].end_utc, c.end) << c.dtstart;
    }
}

TEST(IcsImportParse, RemindersFromEveryTriggerFormInAlarmOrder) {
    // ACTION plays no part: an audio alarm and one without an action count as well. Where an alarm
    // has two triggers the first is used, so the last alarm gives 0 and not 9.
    auto events = parse_ok(calendar(vevent(
        "DTSTART:20260105T100000Z\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT30M\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER;RELATED=END:-PT5M\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nTRIGGER:-PT1H\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nTRIGGER;VALUE=DATE-TIME:20260105T090000Z\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nTRIGGER:-PT0M\r\nTRIGGER:-PT9M\r\nEND:VALARM\r\n")));
    ASSERT_EQ(events.size(), 1u);
    std::vector<int64_t> minutes;
    for (const auto& r : events[0].reminders) {
        EXPECT_FALSE(r.id);
        EXPECT_FALSE(r.event_id);
        EXPECT_FALSE(r.fired_at);
        minutes.push_back(r.minutes_before);
    }
    // RELATED=END counts from the one-hour event's end; the absolute trigger
    // is an hour before the start; the alarm without a trigger gives none.
    EXPECT_EQ(minutes, (std::vector<int64_t>{30, -55, 60, 60, 0}));
}

TEST(IcsImportParse, ExdatesBeforeRdatesWithTheirParameters) {
    auto events = parse_ok(calendar(vevent(
        "DTSTART:20250106T090000Z\r\n"
        "RDATE;VALUE=PERIOD:20250110T090000Z/PT1H\r\n"
        "EXDATE;TZID=Europe/Berlin:20250113T090000\r\n"
        "EXDATE:20250120T090000Z,20250127T090000Z\r\n")));
    ASSERT_EQ(events.size(), 1u);
    // RDATE stands first in the file but comes last here; within EXDATE the order of the file
    // holds. The text stays as written with its parameters, and a list with commas remains one
    // entry.
    EXPECT_EQ(events[0].recurrence.raw_properties,
              (std::vector<std::string>{"EXDATE;TZID=Europe/Berlin:20250113T090000",
                                        "EXDATE:20250120T090000Z,20250127T090000Z",
                                        "RDATE;VALUE=PERIOD:20250110T090000Z/PT1H"}));
}

TEST(IcsImportParse, DecodesTextEscapesOnlyInTextProperties) {
    auto events = parse_ok(calendar(vevent(
        "UID:a\\,b\r\n"
        "SUMMARY:one\\, two\\; three\\\\four\\nfive\\Nsix \\x\\\r\n"
        "DESCRIPTION:line1\\nline2\r\n"
        "LOCATION:Caf\xC3\xA9\\, Rua 1\r\n"
        "RRULE:FREQ=DAILY\\,X\r\n"
        "DTSTART:20260105T100000Z\r\n")));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].uid, "a,b");
    // Both \n and \N become line breaks. An unknown escape such as \x keeps its backslash, and so
    // does a backslash at the very end.
    EXPECT_EQ(events[0].title, "one, two; three\\four\nfive\nsix \\x\\");
    EXPECT_EQ(events[0].description, "line1\nline2");
    EXPECT_EQ(events[0].location, "Caf\xC3\xA9, Rua 1");
    // The rule is not a text property, so its backslash is left alone.
    EXPECT_EQ(events[0].recurrence.rrule, "FREQ=DAILY\\,X");
}

TEST(IcsImportParse, UnfoldsLinesEvenWithinACharacter) {
    // "é" is C3 A9; this writer folded between its two bytes, and uses bare
    // LF line ends and a tab continuation.
    std::string text =
        "BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:2026010\n 5T100000Z\nSUMMARY:Caf\xC3\n \xA9 au lait\n"
        "DESCRIPTION:long\n\t text\nEND:VEVENT\nEND:VCALENDAR";
    // Lines must be joined as bytes before they are checked as UTF-8. Checked one by one, the line
    // ending in C3 and the one starting with A9 would both be refused.
    auto events = parse_ok(text);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].start_utc, utc(2026, 1, 5, 10));
    EXPECT_EQ(events[0].title, "Caf\xC3\xA9 au lait");
    // The continuation starts with a tab and a space. The tab is the fold mark and goes; the space
    // belongs to the text and separates the words.
    EXPECT_EQ(events[0].description, "long text");
}

TEST(IcsImportParse, LenientOnCaseBomBlankLinesAndSeveralCalendars) {
    // Starts with a UTF-8 byte order mark, has names in small and mixed letters and blank lines
    // between, and holds two calendars. The events of both end up in one list, in the order of the
    // text.
    std::string text =
        "\xEF\xBB\xBF"
        "begin:vcalendar\r\n\r\nBegin:VEvent\r\nuid:low\r\ndtstart;value=DATE:20260105\r\nsummary:lower\r\n"
        "End:VEVENT\r\nEND:VCALENDAR\r\n\r\n"
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:second\r\nDTSTART:20260106\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    auto events = parse_ok(text);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].uid, "low");
    EXPECT_EQ(events[0].title, "lower");
    EXPECT_TRUE(events[0].all_day);  // the parameter name matched without regard to case
    EXPECT_EQ(events[1].uid, "second");
}

TEST(IcsImportParse, FirstValueOfRepeatedPropertiesAndQuotedParameters) {
    // Semicolons, colons and commas within quotes do not end a parameter. If they did, X-NOTE
    // would be cut at its first semicolon and the TZID after it would be misread.
    auto events = parse_ok(calendar(vevent(
        "SUMMARY:first\r\nSUMMARY:second\r\n"
        "DTSTART;X-NOTE=\"a;b:c\";TZID=\"America/New_York\":20260105T100000\r\n"
        "DTSTART:20270101T000000Z\r\n"
        "ATTENDEE;CN=\"Doe, Jane\";ROLE=REQ-PARTICIPANT:mailto:jane@example.com\r\n")));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title, "first");
    // 10:00 in New York is 15:00 UTC in January. The second DTSTART, in 2027, is ignored.
    EXPECT_EQ(events[0].start_utc, utc(2026, 1, 5, 15));
    // The zone name is stored without the quotes.
    EXPECT_EQ(events[0].timezone, "America/New_York");
}

TEST(IcsImportParse, OnlyTopLevelEventsAndTheirOwnAlarms) {
    // Events are taken directly below VCALENDAR, so the one inside X-WRAPPER is left out. Likewise
    // the alarm and the SUMMARY inside X-INNER belong to that component and not to the event
    // around it, which therefore stays untitled and without reminders.
    auto events = parse_ok(calendar(
        "BEGIN:X-WRAPPER\r\n" + vevent("UID:nested\r\nDTSTART:20260105\r\n") + "END:X-WRAPPER\r\n" +
        vevent("UID:top\r\nDTSTART:20260105\r\nBEGIN:X-INNER\r\nBEGIN:VALARM\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"
               "SUMMARY:inner\r\nEND:X-INNER\r\n")));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].uid, "top");
    EXPECT_EQ(events[0].title, "Untitled event");
    EXPECT_TRUE(events[0].reminders.empty());
}

// ---------------------------------------------------------------------------
// parse_ics_text: failures

TEST(IcsImportParse, DateErrorsEndTheWholeParse) {
    // The first event is valid and is lost all the same: the parser returns either the whole list
    // or an error.
    auto e = parse_err(calendar(vevent("DTSTART:20260105\r\n") + vevent("DTSTART:20261305\r\n")));
    EXPECT_EQ(e.kind(), ErrorKind::Ics);
    EXPECT_EQ(e.payload_text(), "invalid date 20261305: input is out of range");
    // A bad end is as fatal as a bad start; the default length applies only where there is no
    // DTEND.
    e = parse_err(calendar(vevent("DTSTART:20260105\r\nDTEND:abcd\r\n")));
    EXPECT_EQ(e.debug(), "Ics(\"unsupported datetime: abcd\")");
}

TEST(IcsImportParse, DocumentErrorsComeBeforeDateErrors) {
    auto e = parse_err("BEGIN:VCALENDAR\r\n" + vevent("DTSTART:abcd\r\n") + "BEGIN:VEVENT\r\n");
    EXPECT_EQ(e.payload_text(), "failed to parse ICS: BEGIN:VEVENT at line 5 has no END (the file may be truncated)");
}

TEST(IcsImportParse, MalformedDocuments) {
    // In a truncated text the innermost open component is named. Blank lines count towards the
    // line number, and property names appear in capitals, so "trailing garbage" is reported as
    // TRAILING. The broken property lines here stand outside a component, where they are errors;
    // inside one they are skipped, as the next test shows.
    const std::pair<std::string, std::string> cases[] = {
        {"", "failed to parse ICS: no VCALENDAR component found"},
        {"\r\n  \r\n", "failed to parse ICS: no VCALENDAR component found"},
        {"BEGIN:VCALENDAR\r\n", "failed to parse ICS: BEGIN:VCALENDAR at line 1 has no END (the file may be truncated)"},
        {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:2026",
         "failed to parse ICS: BEGIN:VEVENT at line 2 has no END (the file may be truncated)"},
        {"BEGIN:VEVENT\r\nEND:VEVENT\r\n", "failed to parse ICS: line 1: expected BEGIN:VCALENDAR, found BEGIN:VEVENT"},
        {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VCALENDAR\r\n",
         "failed to parse ICS: line 3: END:VCALENDAR does not match BEGIN:VEVENT at line 2"},
        {"END:VCALENDAR\r\n", "failed to parse ICS: line 1: END:VCALENDAR without BEGIN"},
        {"VERSION:2.0\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n",
         "failed to parse ICS: line 1: property VERSION outside of a VCALENDAR"},
        {"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\ntrailing garbage\r\n",
         "failed to parse ICS: line 3: expected ':' after the name and parameters of TRAILING"},
        {"X;=a:x\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "failed to parse ICS: line 1: expected a parameter name in X"},
        {"\r\n:value\r\n", "failed to parse ICS: line 2: expected a property name, found \":value\""},
        {"X;P=\"open:x\r\n", "failed to parse ICS: line 1: unterminated quoted value of parameter P in X"},
        {"BEGIN:\r\n", "failed to parse ICS: line 1: BEGIN without a component name"},
    };
    for (const auto& [text, message] : cases) {
        auto e = parse_err(text);
        EXPECT_EQ(e.kind(), ErrorKind::Ics) << text;
        EXPECT_EQ(e.payload_text(), message) << text;
    }
}

TEST(IcsImportParse, SkipsMalformedLinesInsideComponents) {
    // Each damaged line is dropped by itself and reading goes on with the next. The unfolded
    // "second line" does not begin with white space, so it is not joined to the description, and
    // SUMMARY=testevent has no colon, which leaves the event untitled.
    auto events = parse_ok(calendar(vevent(
        "UID:kept\r\n"
        "DESCRIPTION:first line\r\n"
        "second line written without folding\r\n"
        "SUMMARY=testevent\r\n"
        ":no name\r\n"
        "X-BAD;P=\"unterminated:x\r\n"
        "X-BAD;=a:x\r\n"
        "DTSTART:20260105T100000Z\r\n"
        "LOCATION:after the damage\r\n")));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].uid, "kept");
    EXPECT_EQ(events[0].title, "Untitled event");
    EXPECT_EQ(events[0].description, "first line");
    EXPECT_EQ(events[0].location, "after the damage");
}

TEST(IcsImportParse, JoinsContinuationsAfterEmptyLines) {
    // Old Mozilla calendars put the value on a continuation after an empty line.
    auto events = parse_ok("BEGIN:VCALENDAR\nVERSION\n\n :2.0\nBEGIN:VEVENT\nUID\n\n :956630271\nDTSTART\n\n ;VALUE=DATE\n"
                           " :20031225\n\n\n\nSUMMARY:x\nEND:VEVENT\nEND:VCALENDAR\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].uid, "956630271");
    EXPECT_TRUE(events[0].all_day);
    // The start comes from three pieces, DTSTART, ;VALUE=DATE and :20031225, with an empty line
    // after the first. An empty line therefore must not end the content line before it.
    EXPECT_EQ(events[0].start_utc, utc(2003, 12, 25));
    EXPECT_EQ(events[0].title, "x");
}

TEST(IcsImportParse, InvalidUtf8IsAnIoError) {
    // Three ways to be invalid: FF does not occur in UTF-8, C3 lacks its second byte, and ED A0 80
    // encodes a surrogate, which UTF-8 forbids.
    for (std::string bad : {std::string("SUMMARY:\xFF\r\n"), std::string("SUMMARY:\xC3\r\n"),
                            std::string("SUMMARY:\xED\xA0\x80\r\n")}) {
        auto e = parse_err(calendar(vevent("DTSTART:20260105\r\n" + bad)));
        EXPECT_EQ(e.kind(), ErrorKind::Io);
        EXPECT_EQ(e.os_code(), EILSEQ);
        EXPECT_EQ(e.payload_text(), "line 6: stream did not contain valid UTF-8 (os error 84)");
    }
}

TEST(IcsImportParse, AbsurdInputIsRefusedQuickly) {
    // A line beyond the limit, whether written in one piece or folded.
    std::string huge(9u << 20, 'x');
    // 9 MiB against a limit of 8 MiB, which is 8388608 bytes.
    auto e = parse_err(calendar(vevent("DTSTART:20260105\r\nDESCRIPTION:" + huge + "\r\n")));
    EXPECT_EQ(e.payload_text(), "failed to parse ICS: line 6: content line longer than 8388608 bytes");
    std::string folded;
    for (int i = 0; i < 200000; i++) folded += std::string(50, 'y') + "\r\n ";
    e = parse_err(calendar(vevent("DTSTART:20260105\r\nDESCRIPTION:" + folded + "\r\n")));
    EXPECT_EQ(e.payload_text(), "failed to parse ICS: line 6: content line longer than 8388608 bytes");

    std::string props;
    for (int i = 0; i < 100001; i++) props += "X-A:1\r\n";
    e = parse_err(calendar(vevent("DTSTART:20260105\r\n" + props)));
    EXPECT_EQ(e.payload_text(), "failed to parse ICS: line 100005: VEVENT has more than 100000 entries");

    std::string deep = "BEGIN:VCALENDAR\r\n";
    for (int i = 0; i < 1000; i++) deep += "BEGIN:X\r\n";
    e = parse_err(deep);
    EXPECT_EQ(e.payload_text(), "failed to parse ICS: line 33: components nested more than 32 deep");
}

// ---------------------------------------------------------------------------
// Reading files

TEST(IcsImportFile, UnreadableFilesAreIoErrors) {
    TempDir dir;
    auto missing = parse_ics_events(dir / "missing.ics", 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
    EXPECT_EQ(missing.error().os_code(), ENOENT);
    auto directory = parse_ics_events(dir.path(), 1);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind(), ErrorKind::Io);
    // A directory does exist, so it has to be told apart from a missing file by its own error
    // code.
    EXPECT_EQ(directory.error().os_code(), EISDIR);
}

TEST(IcsImportFile, OversizedInputIsRefusedWithoutReadingItAll) {
    TempDir dir;
    {
        // Creates an empty file and closes it at the end of the block; resize_file needs a file
        // that is already there.
        std::ofstream out(dir / "big.ics", std::ios::binary);
    }
    fs::resize_file(dir / "big.ics", kMaxIcsFileBytes + 1);  // sparse: no disk used
    const std::string message = "failed to parse ICS: the file is larger than 256 MiB";
    auto big = parse_ics_events(dir / "big.ics", 1);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().payload_text(), message);
    // A device that never ends stops at the same bound instead of hanging.
    auto endless = parse_ics_events("/dev/zero", 1);
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().payload_text(), message);
}

TEST(IcsImportFile, ReadsAFileWithTheCurrentTimeAsCreation) {
    TempDir dir;
    pellor::test::write_text(dir / "a.ics", calendar(vevent("UID:x\r\nDTSTART:20260105\r\n")));
    // This function reads the clock itself, so the test takes the time before and after and
    // expects the creation time in between.
    Instant before = now_utc();
    auto events = parse_ics_events(dir / "a.ics", 3);
    ASSERT_TRUE(events) << events.error().debug();
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ((*events)[0].calendar_id, 3);
    EXPECT_GE((*events)[0].created_at, before);
    EXPECT_LE((*events)[0].created_at, now_utc());
    EXPECT_EQ((*events)[0].created_at, (*events)[0].updated_at);
}

// ---------------------------------------------------------------------------
// import_ics against a real store

class IcsImportStore : public ::testing::Test {
protected:
    TempDir dir;
    AppPaths paths = pellor::test::temp_paths(dir);
    // Made from dir, like paths, so dir has to be declared before both.
    fs::path file = dir / "in.ics";

    // Runs the import, returning its result and what it printed.
    std::pair<Status, std::string> import(const std::string& text) {
        // Writes to the same path on every call, so a second call in one test is a new import of a
        // changed file.
        pellor::test::write_text(file, text);
        testing::internal::CaptureStdout();
        auto r = import_ics(paths, file);
        return {r, testing::internal::GetCapturedStdout()};
    }
    std::vector<CalendarEvent> stored() {
        // Opens the database afresh by its path, so it shows what the import left in the file.
        auto store = EventStore::open(paths.database_file);
        EXPECT_TRUE(store);
        auto events = store->list_events();
        EXPECT_TRUE(events);
        return events ? *events : std::vector<CalendarEvent>{};
    }
};

TEST_F(IcsImportStore, StoresTheEventsAndReportsTheCount) {
    auto [r, out] = import(calendar(
        "BEGIN:VJOURNAL\r\nEND:VJOURNAL\r\n" + vevent("SUMMARY:no start\r\n") +
        vevent("UID:a\r\nSUMMARY:A\r\nDTSTART:20260105T090000Z\r\nBEGIN:VALARM\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n") +
        vevent("UID:b\r\nSUMMARY:B\r\nDTSTART;VALUE=DATE:20260106\r\nEXDATE:20260107\r\n")));
    ASSERT_TRUE(r) << r.error().debug();
    // The journal entry and the event without a start are not counted.
    EXPECT_EQ(out, "Imported 2 events into the Local calendar\n");
    auto events = stored();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].uid, "a");
    // The import writes into the calendar with id 1, the one the printed line calls Local.
    EXPECT_EQ(events[0].calendar_id, 1);
    ASSERT_EQ(events[0].reminders.size(), 1u);
    EXPECT_EQ(events[0].reminders[0].minutes_before, 15);
    EXPECT_TRUE(events[1].all_day);
    EXPECT_EQ(events[1].source, EventSource::Ics);
    EXPECT_EQ(events[1].recurrence.raw_properties, std::vector<std::string>{"EXDATE:20260107"});
}

TEST_F(IcsImportStore, EmptyCalendarReportsZero) {
    auto [r, out] = import("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    ASSERT_TRUE(r);
    // Nothing to import is still a success and is reported with a count.
    EXPECT_EQ(out, "Imported 0 events into the Local calendar\n");
    EXPECT_TRUE(stored().empty());
}

TEST_F(IcsImportStore, ReimportUpdatesRowsInPlace) {
    auto first = calendar(vevent(
        "UID:same\r\nSUMMARY:Old\r\nDTSTART:20260105T090000Z\r\nBEGIN:VALARM\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n"));
    ASSERT_TRUE(import(first).first);
    auto before = stored();
    ASSERT_EQ(before.size(), 1u);
    {
        // Marks the reminder as fired, so that the check at the end has something to detect. The
        // block closes this store before the next import runs.
        auto store = EventStore::open(paths.database_file);
        ASSERT_TRUE(store->mark_reminder_fired(*before[0].reminders[0].id, kNow));
    }
    auto second = calendar(vevent(
        "UID:same\r\nSUMMARY:New\r\nDTSTART:20260105T100000Z\r\nBEGIN:VALARM\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n"));
    auto [r, out] = import(second);
    ASSERT_TRUE(r);
    EXPECT_EQ(out, "Imported 1 events into the Local calendar\n");
    auto after = stored();
    ASSERT_EQ(after.size(), 1u);
    // The UID finds the existing row. Its id and creation time stay, while title, start and
    // reminders come from the new file.
    EXPECT_EQ(after[0].id, before[0].id);
    EXPECT_EQ(after[0].created_at, before[0].created_at);
    EXPECT_EQ(after[0].title, "New");
    EXPECT_EQ(after[0].start_utc, utc(2026, 1, 5, 10));
    ASSERT_EQ(after[0].reminders.size(), 1u);
    EXPECT_FALSE(after[0].reminders[0].fired_at);  // the reminder is pending again
}

TEST_F(IcsImportStore, SameUidTwiceGivesOneRowWithTheLaterValues) {
    auto [r, out] = import(calendar(vevent("UID:dup\r\nSUMMARY:first\r\nDTSTART:20260105\r\n") +
                                    vevent("UID:dup\r\nSUMMARY:second\r\nDTSTART:20260106\r\n")));
    ASSERT_TRUE(r);
    // The count is the number of events read from the file, not of rows: two events with one UID
    // leave a single row.
    EXPECT_EQ(out, "Imported 2 events into the Local calendar\n");
    auto events = stored();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title, "second");
}

TEST_F(IcsImportStore, EventsWithoutUidAreAddedAgainEachTime) {
    auto text = calendar(vevent("SUMMARY:anon\r\nDTSTART:20260105\r\n"));
    ASSERT_TRUE(import(text).first);
    ASSERT_TRUE(import(text).first);
    // Each import generates a new UID for such an event, so nothing matches the earlier row and a
    // second one is added.
    EXPECT_EQ(stored().size(), 2u);
}

TEST_F(IcsImportStore, ParseFailureStoresNothing) {
    auto [r, out] = import(calendar(vevent("UID:ok\r\nDTSTART:20260105\r\n") + vevent("UID:bad\r\nDTSTART:abcd\r\n")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().debug(), "Ics(\"unsupported datetime: abcd\")");
    EXPECT_EQ(out, "");
    // The valid first event is not stored either, because the whole file is parsed before the
    // first write.
    EXPECT_TRUE(stored().empty());
}

TEST_F(IcsImportStore, MissingFileStillCreatesTheDatabase) {
    auto r = import_ics(paths, dir / "nope.ics");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    // Shows the order within import_ics: the database is opened, and created if need be, before
    // the file is read.
    EXPECT_TRUE(fs::exists(paths.database_file));
}

// Failures during storing keep the events before the failing one, also
// across batch boundaries, and print no count.
TEST_F(IcsImportStore, StoreFailureKeepsEarlierEventsOnly) {
    for (int failing : {3, 1100}) {
        TempDir d;
        // Points the fixture at a fresh database for each round, so the events of the first round
        // do not count in the second. d has to live until the end of the iteration.
        paths = pellor::test::temp_paths(d);
        std::string body;
        for (int i = 1; i <= 1203; i++) {
            // A title of spaces passes the parser and is refused by the store, which makes the
            // failure happen in the middle of storing.
            std::string summary = i == failing ? "   " : "E" + std::to_string(i);
            body += vevent("UID:e" + std::to_string(i) + "\r\nSUMMARY:" + summary + "\r\nDTSTART:20260105\r\n");
        }
        auto [r, out] = import(calendar(body));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().debug(), "Configuration(\"event title cannot be empty\")");
        EXPECT_EQ(out, "");
        auto events = stored();
        // Events are stored in file order, so a failure at 3 leaves 2 rows and one at 1100 leaves
        // 1099. Undoing a whole batch, or going on after the error, would give another number.
        ASSERT_EQ(events.size(), static_cast<size_t>(failing - 1)) << failing;
        std::set<std::string> uids;
        for (const auto& e : events) uids.insert(e.uid);
        EXPECT_TRUE(uids.count("e1"));
        EXPECT_FALSE(uids.count("e" + std::to_string(failing)));
        // The last event of the file comes after the failing one and must not have been tried.
        EXPECT_FALSE(uids.count("e1203"));
    }
}

TEST_F(IcsImportStore, EndBeforeStartIsRejectedByTheStore) {
    auto [r, out] = import(calendar(vevent("UID:x\r\nDTSTART:20260105T100000Z\r\nDTEND:20260105T090000Z\r\n")));
    ASSERT_FALSE(r);
    // The text parses without complaint; the check sits in the store. Going by its message, an end
    // equal to the start is allowed.
    EXPECT_EQ(r.error().debug(), "Configuration(\"event end must be equal to or after start\")");
}

}  // namespace
