// Files we write are read by other iCalendar implementations, and files
// other implementations ship are read by us.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <map>

#include "ical/export.hpp"
#include "libical.hpp"
#include "run.hpp"
#include "storage/database.hpp"
#include "zone.hpp"

using namespace pellor;
using namespace pellor::test;
using namespace std::chrono;

namespace {

// Checks calendar export and import against two outside implementations, python3-icalendar and
// libical. One helper fills a store with two events and returns its export as text; the first two
// tests hand that text to a peer and compare what the peer reads with what was stored. The third
// goes the other way: it imports the Python package's sample files through the program and matches
// the output against a table. Each test skips itself when the peer it needs is not installed.
const char* const kPython = "/usr/bin/python3";
const fs::path kPythonIcalendarTests = "/usr/lib/python3/dist-packages/icalendar/tests";

// Python exits with status 1 on a failed import, so status 0 means the module can really be
// loaded.
bool python_icalendar_available() {
    return run_program({kPython, "-c", "import icalendar"}).status == 0;
}

Instant utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0) { return date_at_utc(year{y} / mo / d, h, mi); }

// A store holding the awkward cases: escapes, long and non-ASCII text that
// folds, recurrence lines and alarms of every sign.
std::string export_awkward_calendar(const TempDir& dir) {
    auto store = EventStore::open(dir / "calendar.db");
    // ASSERT_TRUE returns without a value, which a function returning a string cannot do, so the
    // helper uses EXPECT_TRUE.
    EXPECT_TRUE(store);
    // No end is set here. The Python test expects DTEND at 10:30, so it also pins the default
    // length of one hour.
    CalendarEvent a = CalendarEvent::create(1, "Comma, semicolon; backslash \\ and\nnewline", utc(2026, 3, 4, 9, 30));
    a.uid = "awkward-1@example.com";
    // 150 x, a space, three 2-byte characters, a space, forty 3-byte euro signs and " end" make
    // 282 bytes. RFC 5545 folds lines at 75 octets, so the 120 bytes of euro signs cannot fit on
    // one line, and a fold among them must not split a character.
    a.description = std::string(150, 'x') + " \xC3\xA9\xC3\xA9\xC3\xA9 ";
    for (int i = 0; i < 40; i++) a.description->append("\xE2\x82\xAC");
    a.description->append(" end");
    a.location = "Caf\xC3\xA9 \xF0\x9F\x8D\xB7, Rua 1; sala 2";
    a.recurrence.rrule = "FREQ=WEEKLY;BYDAY=WE;COUNT=10";
    // The rule falls on Wednesdays from 4 March, so the two EXDATEs name its second and third
    // instances at their exact start time. The RDATE adds a Thursday the rule would not produce.
    a.recurrence.raw_properties = {"EXDATE:20260311T093000Z", "EXDATE:20260318T093000Z", "RDATE:20260402T093000Z"};
    // The third value counts minutes before the start: 10 is read back as a trigger of -600
    // seconds, 0 as 0, and -30 as +1800, an alarm after the start.
    a.reminders = {ReminderRecord{std::nullopt, std::nullopt, 10, std::nullopt},
                   ReminderRecord{std::nullopt, std::nullopt, 0, std::nullopt},
                   ReminderRecord{std::nullopt, std::nullopt, -30, std::nullopt}};
    EXPECT_TRUE(store->upsert_event(a));
    CalendarEvent b = CalendarEvent::create(1, "Plain", utc(2026, 3, 5));
    b.uid = "plain-2@example.com";
    b.all_day = true;
    // The end date of an all-day event is exclusive, so 5 March to 6 March is a single day.
    b.end_utc = utc(2026, 3, 6);
    // The expected text has no TRIGGER line for this event, so it must hold no reminders.
    b.reminders.clear();
    EXPECT_TRUE(store->upsert_event(b));
    // Both readers rely on the order of this list: the awkward event, which starts first, has to
    // come before the plain one.
    auto events = store->list_events();
    EXPECT_TRUE(events);
    return ics_from_events(*events);
}

TEST(IcsInterop, PythonIcalendarReadsOurExport) {
    if (!python_icalendar_available()) GTEST_SKIP() << "python3-icalendar is not installed";
    LocalZone zone("UTC");  // all-day events are written as their local dates
    TempDir dir;
    write_text(dir / "out.ics", export_awkward_calendar(dir));
    // Strict parsing: any content line the library cannot read is an error.
    const char* script = R"PY(
import sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
for comp in cal.walk():
    if comp.errors:
        raise SystemExit('errors in %s: %r' % (comp.name, comp.errors))
print(str(cal['X-WR-CALNAME']))
for ev in cal.walk('VEVENT'):
    print('UID=' + str(ev['UID']))
    print('SUMMARY=' + repr(str(ev['SUMMARY'])))
    print('DESCRIPTION=' + repr(str(ev.get('DESCRIPTION', ''))))
    print('LOCATION=' + repr(str(ev.get('LOCATION', ''))))
    print('DTSTART=' + ev.decoded('DTSTART').isoformat())
    print('DTEND=' + ev.decoded('DTEND').isoformat())
    if 'RRULE' in ev:
        print('RRULE=' + ev['RRULE'].to_ical().decode())
    ex = ev.get('EXDATE', [])
    ex = ex if isinstance(ex, list) else [ex]
    print('EXDATE=' + ','.join(d.dt.isoformat() for e in ex for d in e.dts))
    for al in ev.walk('VALARM'):
        print('TRIGGER=' + str(al.decoded('TRIGGER').total_seconds()) + ' ' + str(al['ACTION']))
)PY";
    write_text(dir / "read.py", script);
    auto r = run_program({kPython, (dir / "read.py").string(), (dir / "out.ics").string()});
    // The script leaves through SystemExit on a parse error, which gives a nonzero status and puts
    // the reason on stderr, shown here.
    ASSERT_EQ(r.status, 0) << r.err;
    // Must repeat the euro sign as often as the helper does, or the descriptions differ.
    std::string euros;
    for (int i = 0; i < 40; i++) euros += "\xE2\x82\xAC";
    // The script prints text through repr, which doubles a backslash and shows a newline as \n, so
    // each value stays on one line. RRULE comes back with COUNT before BYDAY because the library
    // writes the parts in its own order. EXDATE= is printed even for an event without exceptions.
    std::string expected =
        "Pellor Calendar\n"
        "UID=awkward-1@example.com\n"
        "SUMMARY='Comma, semicolon; backslash \\\\ and\\nnewline'\n"
        "DESCRIPTION='" +
        std::string(150, 'x') + " \xC3\xA9\xC3\xA9\xC3\xA9 " + euros +
        " end'\n"
        "LOCATION='Caf\xC3\xA9 \xF0\x9F\x8D\xB7, Rua 1; sala 2'\n"
        "DTSTART=2026-03-04T09:30:00+00:00\n"
        "DTEND=2026-03-04T10:30:00+00:00\n"
        "RRULE=FREQ=WEEKLY;COUNT=10;BYDAY=WE\n"
        "EXDATE=2026-03-11T09:30:00+00:00,2026-03-18T09:30:00+00:00\n"
        // The store lists reminders by offset.
        "TRIGGER=1800.0 DISPLAY\n"
        "TRIGGER=0.0 DISPLAY\n"
        "TRIGGER=-600.0 DISPLAY\n"
        "UID=plain-2@example.com\n"
        "SUMMARY='Plain'\n"
        "DESCRIPTION=''\n"
        "LOCATION=''\n"
        "DTSTART=2026-03-05\n"
        "DTEND=2026-03-06\n"
        "EXDATE=\n";
    EXPECT_EQ(r.out, expected);
}

TEST(IcsInterop, LibicalReadsOurExportWithoutErrors) {
    Libical lib;
    if (!lib.handle) GTEST_SKIP() << "libical is not installed";
    // The functions are looked up by name at run time; decltype takes only their signatures from
    // the header, so the test needs no link to the library.
    auto parse = lib.get<decltype(icalparser_parse_string)>("icalparser_parse_string");
    auto count_errors = lib.get<decltype(icalcomponent_count_errors)>("icalcomponent_count_errors");
    auto first = lib.get<decltype(icalcomponent_get_first_component)>("icalcomponent_get_first_component");
    auto next = lib.get<decltype(icalcomponent_get_next_component)>("icalcomponent_get_next_component");
    auto summary = lib.get<decltype(icalcomponent_get_summary)>("icalcomponent_get_summary");
    auto count = lib.get<decltype(icalcomponent_count_components)>("icalcomponent_count_components");
    auto release = lib.get<decltype(icalcomponent_free)>("icalcomponent_free");
    ASSERT_TRUE(parse && count_errors && first && next && summary && count && release);

    TempDir dir;
    std::string text = export_awkward_calendar(dir);
    icalcomponent* cal = parse(text.c_str());
    ASSERT_NE(cal, nullptr);
    // libical can return a tree for text it only partly understood and keeps the errors inside it,
    // so a non-null result alone proves little.
    EXPECT_EQ(count_errors(cal), 0);
    int events = 0;
    for (icalcomponent* ev = first(cal, ICAL_VEVENT_COMPONENT); ev; ev = next(cal, ICAL_VEVENT_COMPONENT)) {
        events++;
        // The first event is the awkward one; its summary must come back unescaped, with all three
        // alarms attached.
        if (events == 1) {
            EXPECT_STREQ(summary(ev), "Comma, semicolon; backslash \\ and\nnewline");
            EXPECT_EQ(count(ev, ICAL_VALARM_COMPONENT), 3);
        }
    }
    EXPECT_EQ(events, 2);
    release(cal);
}

// The sample files of Debian's python3-icalendar: what each gives here.
TEST(IcsInterop, PythonIcalendarSampleFilesImport) {
    if (!fs::is_directory(kPythonIcalendarTests)) GTEST_SKIP() << "python3-icalendar is not installed";
    // Has to name each .ics file in the directory: an unlisted file fails in the loop, and a
    // listed one that is absent shows in the count at the end.
    const std::map<std::string, std::string> expected = {
        {"america_new_york.ics", "Imported 1 events into the Local calendar\n"},
        {"encoding.ics", "Imported 1 events into the Local calendar\n"},
        {"issue_112_missing_tzinfo_on_exdate.ics", "Imported 1 events into the Local calendar\n"},
        {"issue_53_parsing_failure.ics", "Imported 3 events into the Local calendar\n"},
        {"multiple.ics", "Imported 3 events into the Local calendar\n"},
        {"pacific_fiji.ics", "Imported 1 events into the Local calendar\n"},
        {"recurrence.ics", "Imported 2 events into the Local calendar\n"},
        {"time.ics", "Imported 0 events into the Local calendar\n"},
        {"timezone_rdate.ics", "Imported 1 events into the Local calendar\n"},
        {"timezone_same_start.ics", "Imported 1 events into the Local calendar\n"},
        // Its last line reads END:VCALENDARD.
        {"timezone_same_start_and_offset.ics",
         "Error: Ics(\"failed to parse ICS: line 23: END:VCALENDARD does not match BEGIN:VCALENDAR at line 1\")\n"},
        {"timezoned.ics", "Imported 1 events into the Local calendar\n"},
        {"x_location.ics", "Imported 1 events into the Local calendar\n"},
    };
    size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(kPythonIcalendarTests)) {
        if (entry.path().extension() != ".ics") continue;
        seen++;
        // A new home for each file keeps earlier imports from affecting the reported number.
        TempDir home;
        auto r = run_pellor(home, {"import", entry.path().string()});
        // Status 1 is a refusal with a message, which the table may expect; other statuses stop
        // the test.
        ASSERT_TRUE(r.status == 0 || r.status == 1) << entry.path() << " status " << r.status;
        std::string name = entry.path().filename().string();
        auto it = expected.find(name);
        if (it == expected.end()) {
            ADD_FAILURE() << "unexpected sample file " << name << ": " << r.out << r.err;
            continue;
        }
        // A successful import is judged by stdout, a refused one by stderr.
        EXPECT_EQ(r.status == 0 ? r.out : r.err, it->second) << name;
    }
    EXPECT_EQ(seen, expected.size());
}

}  // namespace
