// Times of a calendar file land on the true UTC instant: the file's own zone
// definitions, the system's zones, floating times and daylight-saving edges.
#include <gtest/gtest.h>

#include "ical/import.hpp"
#include "zone.hpp"

using namespace pellor;
using namespace std::chrono;

namespace {

Instant utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0) { return date_at_utc(year{y} / mo / d, h, mi); }

const Instant kNow = utc(2026, 3, 1, 12);

// A Berlin that is not Berlin: the file's definition must win over the
// system zone of the same name.
const char* const kFakeBerlin =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
    "TZOFFSETFROM:+0500\r\nTZOFFSETTO:+0500\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// As Outlook writes it: a Windows name, quoted, with its own rules.
const char* const kPacific =
    "BEGIN:VTIMEZONE\r\nTZID:Pacific Standard Time\r\n"
    "BEGIN:STANDARD\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:-0700\r\nTZOFFSETTO:-0800\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:-0800\r\nTZOFFSETTO:-0700\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

// A definition no real zone has: its offset changes twice a day, which
// libical would expand day by day up to the year asked about.
const char* const kRestlessBerlin =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nRRULE:FREQ=DAILY\r\nTZOFFSETFROM:+0500\r\nTZOFFSETTO:+0400\r\n"
    "END:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:16010101T120000\r\nRRULE:FREQ=DAILY\r\nTZOFFSETFROM:+0400\r\n"
    "TZOFFSETTO:+0500\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

// Berlin as exporters that write only the observances around the day of
// the export have it: nothing before 25 March 2018.
const char* const kBerlinFrom2018 =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nDTSTART:20180325T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nDTSTART:20181028T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

struct ZoneCase {
    const char* what;
    const char* local_tz;  // the user's zone
    std::string calendar;  // lines after VERSION, before the event
    const char* dtstart;
    Instant expected;
    const char* note;  // what the import says on stderr, if anything
};

TEST(IcsZones, ConvertsEveryKindOfTimeToItsInstant) {
    const ZoneCase cases[] = {
        {"IANA zone from the system", "UTC", "", "DTSTART;TZID=Europe/Berlin:20260105T100000", utc(2026, 1, 5, 9), ""},
        {"IANA zone in summer", "Asia/Tokyo", "", "DTSTART;TZID=Europe/Berlin:20260705T100000", utc(2026, 7, 5, 8), ""},
        {"the file's definition wins over the system's", "UTC", kFakeBerlin,
         "DTSTART;TZID=Europe/Berlin:20260105T100000", utc(2026, 1, 5, 5), ""},
        {"Windows name with its VTIMEZONE", "UTC", kPacific, "DTSTART;TZID=\"Pacific Standard Time\":20240722T090000",
         utc(2024, 7, 22, 16), ""},
        {"Windows name in winter", "UTC", kPacific, "DTSTART;TZID=Pacific Standard Time:20240122T090000",
         utc(2024, 1, 22, 17), ""},
        {"a zone's rules hold in far years", "UTC", kPacific, "DTSTART;TZID=Pacific Standard Time:97240722T090000",
         utc(9724, 7, 22, 16), ""},
        {"Windows name without a VTIMEZONE", "Europe/Berlin", "", "DTSTART;TZID=Pacific Standard Time:20260108T100000",
         utc(2026, 1, 8, 18), ""},
        {"a definition serves from its first observance on", "UTC", kBerlinFrom2018,
         "DTSTART;TZID=Europe/Berlin:20180612T100000", utc(2018, 6, 12, 8), ""},
        {"before it, the system's rules", "UTC", kBerlinFrom2018, "DTSTART;TZID=Europe/Berlin:20170311T170000",
         utc(2017, 3, 11, 16), ""},
        {"a definition no zone could have gives way to the system's", "UTC", kRestlessBerlin,
         "DTSTART;TZID=Europe/Berlin:20260705T100000", utc(2026, 7, 5, 8), ""},
        {"floating in the calendar's zone", "UTC", "X-WR-TIMEZONE:America/Sao_Paulo\r\n", "DTSTART:20260105T090000",
         utc(2026, 1, 5, 12), ""},
        {"floating without a calendar zone is local", "Asia/Kolkata", "", "DTSTART:20260105T090000",
         utc(2026, 1, 5, 3, 30), ""},
        {"an unknown calendar zone leaves floating times local", "America/Sao_Paulo", "X-WR-TIMEZONE:Nowhere/City\r\n",
         "DTSTART:20260105T090000", utc(2026, 1, 5, 12), ""},
        {"unknown zone reads as floating, said once", "America/Sao_Paulo", "",
         "DTSTART;TZID=Mars/Olympus:20260105T090000", utc(2026, 1, 5, 12),
         "unknown time zone \"Mars/Olympus\": its times are read as local time"},
        {"UTC stays UTC in any zone", "Asia/Kolkata", "", "DTSTART:20260105T090000Z", utc(2026, 1, 5, 9), ""},
        {"an offset stays exact", "Asia/Kolkata", "", "DTSTART:2026-01-05T09:00:00-03:00", utc(2026, 1, 5, 12), ""},
        // 02:30 does not exist on 8 March 2026 in New York: read with the
        // offset before the gap, so it moves forward to 03:30 EDT.
        {"time in a DST gap moves forward", "UTC", "", "DTSTART;TZID=America/New_York:20260308T023000",
         utc(2026, 3, 8, 7, 30), ""},
        // 01:30 happens twice on 1 November 2026: the first (EDT) is taken.
        {"time in a DST overlap takes the first", "UTC", "", "DTSTART;TZID=America/New_York:20261101T013000",
         utc(2026, 11, 1, 5, 30), ""},
        {"floating in a local gap moves forward", "Europe/Berlin", "", "DTSTART:20260329T023000",
         utc(2026, 3, 29, 1, 30), ""},
        {"all-day dates start at local midnight", "America/New_York", "", "DTSTART;VALUE=DATE:20261216",
         utc(2026, 12, 16, 5), ""},
        {"all-day dates east of UTC", "Asia/Kolkata", "", "DTSTART;VALUE=DATE:20261216", utc(2026, 12, 15, 18, 30), ""},
    };
    for (const auto& c : cases) {
        pellor::test::LocalZone zone(c.local_tz);
        // Two events naming the same zone: the unknown zone is reported once.
        std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + c.calendar + "BEGIN:VEVENT\r\nUID:a\r\n" + c.dtstart +
                           "\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:b\r\n" + c.dtstart +
                           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        std::vector<std::string> notes;
        auto events = parse_ics_text(text, 1, kNow, &notes);
        ASSERT_TRUE(events) << c.what << ": " << events.error().debug();
        ASSERT_EQ(events->size(), 2u) << c.what;
        EXPECT_EQ(format_timestamp((*events)[0].start_utc), format_timestamp(c.expected)) << c.what;
        if (*c.note)
            EXPECT_EQ(notes, std::vector<std::string>{c.note}) << c.what;
        else
            EXPECT_TRUE(notes.empty()) << c.what;
    }
}

// A series repeats in the zone its start was written in: UTC at the same
// UTC instant, floating on the local wall clock, a Windows name as the IANA
// zone every reader of the store knows.
TEST(IcsZones, SeriesKeepTheZoneTheirStartWasWrittenIn) {
    const struct {
        const char* dtstart;
        std::optional<std::string> zone;
        const char* exdate;  // as stored
    } cases[] = {
        {"DTSTART:20130803T190000Z", "UTC", "EXDATE:20130805T190000Z"},
        {"DTSTART;TZID=Europe/Berlin:20130803T190000Z", "UTC", "EXDATE:20130805T190000Z"},
        {"DTSTART:2013-08-03T19:00:00+02:00", "UTC", "EXDATE:20130805T190000Z"},
        {"DTSTART:20130803T190000", std::nullopt, "EXDATE:20130805T190000Z"},
        {"DTSTART;TZID=Europe/Berlin:20130803T190000", "Europe/Berlin", "EXDATE;TZID=Europe/Berlin:20130805T190000"},
        {"DTSTART;TZID=Pacific Standard Time:20130803T190000", "America/Los_Angeles",
         "EXDATE;TZID=America/Los_Angeles:20130805T190000"},
        {"DTSTART;TZID=Mars/Olympus:20130803T190000", "Mars/Olympus", "EXDATE;TZID=Mars/Olympus:20130805T190000"},
    };
    pellor::test::LocalZone zone("UTC");
    for (const auto& c : cases) {
        std::string dtstart(c.dtstart);
        std::string exdate = "EXDATE:20130805T190000Z";
        if (auto at = dtstart.find(";TZID="); at != std::string::npos && !dtstart.ends_with('Z'))
            exdate = "EXDATE" + dtstart.substr(at, dtstart.find(':') - at) + ":20130805T190000";
        else if (dtstart.ends_with("190000"))
            exdate = "EXDATE:20130805T190000";
        std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:a\r\n" + dtstart +
                           "\r\nRRULE:FREQ=DAILY\r\n" + exdate + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        auto events = parse_ics_text(text, 1, kNow);
        ASSERT_TRUE(events) << c.dtstart << ": " << events.error().debug();
        ASSERT_EQ(events->size(), 1u);
        EXPECT_EQ((*events)[0].timezone, c.zone) << c.dtstart;
        EXPECT_EQ((*events)[0].recurrence.raw_properties, std::vector<std::string>{c.exdate}) << c.dtstart;
    }
}

TEST(IcsZones, AllDayEventsCoverWholeLocalDaysAcrossAChangeOfOffset) {
    pellor::test::LocalZone zone("Europe/Berlin");
    auto events = parse_ics_text(
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nDTSTART;VALUE=DATE:20260328\r\nDURATION:P2D\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:b\r\nDTSTART;VALUE=DATE:20260328\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
        1, kNow);
    ASSERT_TRUE(events);
    // 28 and 29 March; the clocks go forward in the night to the 29th.
    EXPECT_EQ((*events)[0].start_utc, utc(2026, 3, 27, 23));
    EXPECT_EQ((*events)[0].end_utc, utc(2026, 3, 29, 22));
    EXPECT_TRUE((*events)[0].all_day);
    EXPECT_EQ((*events)[1].end_utc, utc(2026, 3, 28, 23));  // no end: one day
}

TEST(IcsZones, DurationGivesTheEndWhenThereIsNoDtend) {
    pellor::test::LocalZone zone("UTC");
    const std::pair<const char*, Instant> cases[] = {
        {"DURATION:PT2H30M", utc(2026, 1, 5, 11, 30)},
        {"DURATION:P1DT1H", utc(2026, 1, 6, 10)},
        {"DURATION:P1W", utc(2026, 1, 12, 9)},
        {"DURATION:PT0S", utc(2026, 1, 5, 9)},
        {"DTEND:20260105T100000Z\r\nDURATION:PT5H", utc(2026, 1, 5, 10)},  // DTEND wins
        {"DURATION:nonsense", utc(2026, 1, 5, 10)},                        // as if absent
    };
    for (const auto& [props, end] : cases) {
        auto events = parse_ics_text(std::string("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20260105T090000Z\r\n") +
                                         props + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                                     1, kNow);
        ASSERT_TRUE(events) << props;
        EXPECT_EQ((*events)[0].end_utc, end) << props;
    }
}

TEST(IcsZones, MovedInstanceIsARowOfItsOwnBesideItsSeries) {
    pellor::test::LocalZone zone("UTC");
    auto events = parse_ics_text(
        "BEGIN:VCALENDAR\r\n"
        "BEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Standup\r\nDTSTART;TZID=Europe/Berlin:20260105T100000\r\n"
        "RRULE:FREQ=WEEKLY;BYDAY=MO\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Standup (moved)\r\n"
        "RECURRENCE-ID;TZID=Europe/Berlin:20260112T100000\r\n"
        "DTSTART;TZID=Europe/Berlin:20260113T150000\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:\r\nSUMMARY:one\r\nDTSTART:20260105T090000Z\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID: \r\nSUMMARY:two\r\nDTSTART:20260105T090000Z\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n",
        1, kNow);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 4u);
    const CalendarEvent& series = (*events)[0];
    const CalendarEvent& moved = (*events)[1];
    EXPECT_EQ(series.uid, "standup");
    EXPECT_EQ(series.recurrence.rrule, "FREQ=WEEKLY;BYDAY=MO");
    EXPECT_EQ(moved.uid, "standup#RECURRENCE-ID=20260112T100000");
    EXPECT_EQ(moved.title, "Standup (moved)");
    EXPECT_EQ(moved.start_utc, utc(2026, 1, 13, 14));
    EXPECT_EQ(moved.recurrence.raw_properties,
              std::vector<std::string>{"RECURRENCE-ID;TZID=Europe/Berlin:20260112T100000"});
    EXPECT_NE((*events)[2].uid, (*events)[3].uid);
}

}  // namespace

namespace {

// A stored entry is read later without the file: times in a zone only the
// file defines, and floating ones, are kept as UTC; system zones, dates and
// periods stay as written, a Windows name as the IANA zone it stands for.
TEST(IcsZones, RecurrenceEntriesKeepTheirMeaningWithoutTheFile) {
    pellor::test::LocalZone zone("UTC");
    auto events = parse_ics_text(
        std::string("BEGIN:VCALENDAR\r\nX-WR-TIMEZONE:America/Sao_Paulo\r\n") + kPacific +
            "BEGIN:VEVENT\r\nUID:pst\r\nDTSTART;TZID=\"Pacific Standard Time\":20240722T090000\r\n"
            "RRULE:FREQ=WEEKLY\r\nEXDATE;TZID=\"Pacific Standard Time\":20240729T090000,20241111T090000\r\n"
            "EXDATE;TZID=Europe/Berlin:20240805T180000\r\nEXDATE;VALUE=DATE:20240812\r\n"
            "RDATE;VALUE=PERIOD:20240901T160000Z/PT1H\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:floating\r\nDTSTART:20260105T090000\r\nRRULE:FREQ=DAILY\r\n"
            "EXDATE:20260106T090000\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:floating\r\nRECURRENCE-ID:20260107T090000\r\nDTSTART:20260107T110000\r\n"
            "END:VEVENT\r\nEND:VCALENDAR\r\n",
        1, kNow);
    ASSERT_TRUE(events) << events.error().debug();
    ASSERT_EQ(events->size(), 3u);
    EXPECT_EQ((*events)[0].recurrence.raw_properties,
              (std::vector<std::string>{"EXDATE;TZID=America/Los_Angeles:20240729T090000,20241111T090000",
                                        "EXDATE;TZID=Europe/Berlin:20240805T180000", "EXDATE;VALUE=DATE:20240812",
                                        "RDATE;VALUE=PERIOD:20240901T160000Z/PT1H"}));
    EXPECT_EQ((*events)[1].recurrence.raw_properties, std::vector<std::string>{"EXDATE:20260106T120000Z"});
    EXPECT_EQ((*events)[2].uid, "floating#RECURRENCE-ID=20260107T120000Z");
    EXPECT_EQ((*events)[2].start_utc, utc(2026, 1, 7, 14));
}

}  // namespace
