// Calendars as Google and Outlook write them, and a birthday calendar, go in, our export comes out,
// and real peers read that export back with the same events, times, all-day
// flags, reminders and recurrence exceptions, whichever zone the user is in.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include "libical.hpp"
#include "run.hpp"

using namespace pellor;
using namespace pellor::test;

namespace {

const fs::path kInterop = fs::path(PELLOR_TEST_DATA) / "ical/interop";
const char* const kPython = "/usr/bin/python3";

// Imports the fixtures and exports them again with the user in `tz`.
std::string round_trip(const TempDir& home, const std::string& tz,
                       const std::vector<const char*>& files = {"google.ics", "outlook.ics", "birthdays.ics"}) {
    RunOptions opts;
    opts.env = home_env(home);
    opts.env["TZ"] = tz;
    for (const char* name : files) {
        auto r = run_pellor(home, {"import", (kInterop / name).string()}, opts);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err, "") << name;
    }
    auto r = run_pellor(home, {"export", (home / "out.ics").string()}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    return (home / "out.ics").string();
}

// One line per VEVENT, sorted: what a peer makes of it, in UTC and in the
// local zone named by TZ.
const char* const kPythonReader = R"PY(
import os, sys, datetime, zoneinfo, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
for comp in cal.walk():
    if comp.errors:
        raise SystemExit('errors in %s: %r' % (comp.name, comp.errors))
local = zoneinfo.ZoneInfo(os.environ['TZ'])
def when(prop):
    v = prop.dt if hasattr(prop, 'dt') else prop
    if not isinstance(v, datetime.datetime):
        return v.isoformat()
    if v.tzinfo is None:
        raise SystemExit('floating time in our export: %s' % v)
    u = v.astimezone(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%MZ')
    return u + '/' + v.astimezone(local).strftime('%H:%M')
lines = []
for ev in cal.walk('VEVENT'):
    parts = [str(ev['SUMMARY']), when(ev['DTSTART']), when(ev['DTEND'])]
    if 'RECURRENCE-ID' in ev:
        parts.append('instead of ' + when(ev['RECURRENCE-ID']))
    if 'RRULE' in ev:
        parts.append('RRULE ' + ev['RRULE'].to_ical().decode())
    ex = ev.get('EXDATE', [])
    for e in (ex if isinstance(ex, list) else [ex]):
        parts.append('EXDATE ' + ','.join(when(d) for d in e.dts))
    for al in ev.walk('VALARM'):
        parts.append('alarm %+d' % al.decoded('TRIGGER').total_seconds())
    lines.append(' | '.join(parts))
print('\n'.join(sorted(lines)))
)PY";

struct ZoneCase {
    const char* tz;
    const char* python;  // what python3-icalendar reads
    const char* khal;    // khal's list of the weeks around the moved meeting
};

// The UTC instants and the dates are the same in every zone; only the local
// clock times change. The standup keeps 09:30 New York time across the end
// of daylight saving (1 November), the moved instance replaces 2 November,
// and the floating dinner is read in the calendar's zone (X-WR-TIMEZONE).
const ZoneCase kCases[] = {
    {"America/New_York",
     "Ana's birthday | 1604-03-15 | 1604-03-16 | RRULE FREQ=YEARLY | alarm -86400\n"
     "Christmas Day | 2026-12-25 | 2026-12-26 | alarm -140400\n"
     "Gym day | 2026-07-06 | 2026-07-07 | RRULE FREQ=WEEKLY;COUNT=4;BYDAY=MO | EXDATE 2026-07-13\n"
     "Lease without end | 2026-12-01T09:00Z/04:00 | 9999-12-31T00:00Z/19:00\n"
     "Lunch | 2026-07-10T12:00Z/08:00 | 2026-07-10T12:45Z/08:45 | alarm -3600\n"
     "Quarterly review | 2024-07-22T16:00Z/12:00 | 2024-07-22T17:30Z/13:30 | alarm -900\n"
     "Standup (moved) | 2026-11-03T19:00Z/14:00 | 2026-11-03T19:15Z/14:15 | instead of 2026-11-02T14:30Z/09:30 | "
     "alarm -600\n"
     "Standup | 2026-10-26T13:30Z/09:30 | 2026-10-26T13:45Z/09:45 | RRULE FREQ=WEEKLY;COUNT=6;BYDAY=MO | "
     "EXDATE 2026-11-09T14:30Z/09:30 | alarm -1800\n"
     "Team dinner | 2026-12-15T23:00Z/18:00 | 2026-12-16T01:30Z/20:30 | alarm +8100\n",
     "Monday, 2026-10-26\n09:30-09:45 Standup \xE2\x9F\xB3 \xE2\x8F\xB0\n"
     "Tuesday, 2026-11-03\n14:00-14:15 Standup (moved) \xE2\x9F\xB3 \xE2\x8F\xB0\n"
     "Monday, 2026-11-16\n09:30-09:45 Standup \xE2\x9F\xB3 \xE2\x8F\xB0\n"},
    {"Asia/Kolkata",
     "Ana's birthday | 1604-03-15 | 1604-03-16 | RRULE FREQ=YEARLY | alarm -86400\n"
     "Christmas Day | 2026-12-25 | 2026-12-26 | alarm -140400\n"
     "Gym day | 2026-07-06 | 2026-07-07 | RRULE FREQ=WEEKLY;COUNT=4;BYDAY=MO | EXDATE 2026-07-13\n"
     "Lease without end | 2026-12-01T09:00Z/14:30 | 9999-12-31T00:00Z/05:30\n"
     "Lunch | 2026-07-10T12:00Z/17:30 | 2026-07-10T12:45Z/18:15 | alarm -3600\n"
     "Quarterly review | 2024-07-22T16:00Z/21:30 | 2024-07-22T17:30Z/23:00 | alarm -900\n"
     "Standup (moved) | 2026-11-03T19:00Z/00:30 | 2026-11-03T19:15Z/00:45 | instead of 2026-11-02T14:30Z/20:00 | "
     "alarm -600\n"
     "Standup | 2026-10-26T13:30Z/19:00 | 2026-10-26T13:45Z/19:15 | RRULE FREQ=WEEKLY;COUNT=6;BYDAY=MO | "
     "EXDATE 2026-11-09T14:30Z/20:00 | alarm -1800\n"
     "Team dinner | 2026-12-15T23:00Z/04:30 | 2026-12-16T01:30Z/07:00 | alarm +8100\n",
     "Monday, 2026-10-26\n19:00-19:15 Standup \xE2\x9F\xB3 \xE2\x8F\xB0\n"
     "Wednesday, 2026-11-04\n00:30-00:45 Standup (moved) \xE2\x9F\xB3 \xE2\x8F\xB0\n"
     "Monday, 2026-11-16\n20:00-20:15 Standup \xE2\x9F\xB3 \xE2\x8F\xB0\n"},
};

TEST(IcsRoundTrip, PythonIcalendarStrictReadsTheSameEvents) {
    if (run_program({kPython, "-c", "import icalendar, zoneinfo"}).status != 0)
        GTEST_SKIP() << "python3-icalendar is not installed";
    for (const auto& c : kCases) {
        TempDir home;
        std::string out = round_trip(home, c.tz);
        write_text(home / "read.py", kPythonReader);
        RunOptions opts;
        opts.env["TZ"] = c.tz;
        auto r = run_program({kPython, (home / "read.py").string(), out}, opts);
        ASSERT_EQ(r.status, 0) << c.tz << ": " << r.err;
        EXPECT_EQ(r.out, c.python) << c.tz;
    }
}

TEST(IcsRoundTrip, LibicalFindsNoErrorAndEveryZoneDefined) {
    Libical lib;
    if (!lib.handle) GTEST_SKIP() << "libical is not installed";
    auto parse = lib.get<decltype(icalparser_parse_string)>("icalparser_parse_string");
    auto count_errors = lib.get<decltype(icalcomponent_count_errors)>("icalcomponent_count_errors");
    auto count = lib.get<decltype(icalcomponent_count_components)>("icalcomponent_count_components");
    auto release = lib.get<decltype(icalcomponent_free)>("icalcomponent_free");
    ASSERT_TRUE(parse && count_errors && count && release);
    TempDir home;
    std::string text = read_text(round_trip(home, "America/New_York"));
    icalcomponent* cal = parse(text.c_str());
    ASSERT_NE(cal, nullptr);
    EXPECT_EQ(count_errors(cal), 0);
    EXPECT_EQ(count(cal, ICAL_VEVENT_COMPONENT), 9);
    // The one zone the recurring events name, defined once.
    EXPECT_EQ(count(cal, ICAL_VTIMEZONE_COMPONENT), 1);
    EXPECT_NE(text.find("BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\n"), std::string::npos);
    release(cal);
}

// Our VTIMEZONE read by a client that takes the file's own definition and
// not its name: libical turns every exported local time back into the
// instant we stored, on both sides of both changes of offset in a zone of
// each hemisphere (a series, so the times are written in its zone).
TEST(IcsRoundTrip, LibicalReadsOurTimesThroughOurOwnZoneDefinitions) {
    Libical lib;
    ASSERT_TRUE(lib.handle) << "libical is not installed";
    auto parse = lib.get<decltype(icalparser_parse_string)>("icalparser_parse_string");
    auto first = lib.get<decltype(icalcomponent_get_first_component)>("icalcomponent_get_first_component");
    auto next = lib.get<decltype(icalcomponent_get_next_component)>("icalcomponent_get_next_component");
    auto summary = lib.get<decltype(icalcomponent_get_summary)>("icalcomponent_get_summary");
    auto property = lib.get<decltype(icalcomponent_get_first_property)>("icalcomponent_get_first_property");
    auto parameter = lib.get<decltype(icalproperty_get_first_parameter)>("icalproperty_get_first_parameter");
    auto tzid_of = lib.get<decltype(icalparameter_get_tzid)>("icalparameter_get_tzid");
    auto zone_in = lib.get<decltype(icalcomponent_get_timezone)>("icalcomponent_get_timezone");
    auto start_of = lib.get<decltype(icalproperty_get_dtstart)>("icalproperty_get_dtstart");
    auto end_of = lib.get<decltype(icalproperty_get_dtend)>("icalproperty_get_dtend");
    auto as_utc = lib.get<decltype(icaltime_as_timet_with_zone)>("icaltime_as_timet_with_zone");
    auto release = lib.get<decltype(icalcomponent_free)>("icalcomponent_free");
    ASSERT_TRUE(parse && first && next && summary && property && parameter && tzid_of && zone_in && start_of &&
                end_of && as_utc && release);

    struct Case {
        const char* zone;
        const char* local;  // the start in the file we import, wall clock in `zone`
        time_t utc;         // the instant it is
    };
    // New York: EST (-5) until 8 March, EDT (-4) until 1 November.
    // Sydney: AEDT (+11) until 5 April, AEST (+10) until 4 October.
    // No time falls in a repeated hour: libical reads those as the later
    // pass, where RFC 5545 (and we) take the first.
    const Case cases[] = {
        {"America/New_York", "20260307T120000", 1772902800},  // 2026-03-07 17:00Z
        {"America/New_York", "20260308T013000", 1772951400},  // 06:30Z, the last half hour of EST
        {"America/New_York", "20260308T033000", 1772955000},  // 07:30Z, the first of EDT
        {"America/New_York", "20261101T000000", 1793505600},  // 04:00Z, EDT
        {"America/New_York", "20261101T030000", 1793520000},  // 08:00Z, EST again
        {"America/New_York", "20261102T120000", 1793638800},  // 17:00Z
        {"Australia/Sydney", "20260404T120000", 1775264400},  // 2026-04-04 01:00Z
        {"Australia/Sydney", "20260405T010000", 1775311200},  // 04-04 14:00Z, AEDT
        {"Australia/Sydney", "20260405T040000", 1775325600},  // 04-04 18:00Z, AEST
        {"Australia/Sydney", "20261004T013000", 1791041400},  // 10-03 15:30Z, AEST
        {"Australia/Sydney", "20261004T033000", 1791045000},  // 10-03 16:30Z, AEDT
        {"Australia/Sydney", "20261005T120000", 1791162000},  // 10-05 01:00Z
    };
    std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
    for (size_t i = 0; i < std::size(cases); i++)
        ics += "BEGIN:VEVENT\r\nUID:zone-" + std::to_string(i) + "\r\nSUMMARY:" + std::to_string(i) +
               "\r\nDTSTART;TZID=" + cases[i].zone + ":" + cases[i].local +
               "\r\nDURATION:PT30M\r\nRRULE:FREQ=YEARLY;COUNT=2\r\nEND:VEVENT\r\n";
    ics += "END:VCALENDAR\r\n";
    TempDir home;
    write_text(home / "zones.ics", ics);
    RunOptions opts;
    opts.env = home_env(home);
    opts.env["TZ"] = "Asia/Kolkata";  // neither zone: nothing is read in the user's
    auto r = run_pellor(home, {"import", (home / "zones.ics").string()}, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_pellor(home, {"export", (home / "out.ics").string()}, opts);
    ASSERT_EQ(r.status, 0) << r.err;

    std::string text = read_text(home / "out.ics");
    icalcomponent* cal = parse(text.c_str());
    ASSERT_NE(cal, nullptr);
    size_t seen = 0;
    for (icalcomponent* ev = first(cal, ICAL_VEVENT_COMPONENT); ev; ev = next(cal, ICAL_VEVENT_COMPONENT)) {
        const size_t i = std::stoul(summary(ev));
        ASSERT_LT(i, std::size(cases));
        SCOPED_TRACE(std::string(cases[i].zone) + " " + cases[i].local);
        seen++;
        for (auto kind : {ICAL_DTSTART_PROPERTY, ICAL_DTEND_PROPERTY}) {
            icalproperty* p = property(ev, kind);
            ASSERT_NE(p, nullptr);
            icalparameter* tzid = parameter(p, ICAL_TZID_PARAMETER);
            ASSERT_NE(tzid, nullptr) << "written in UTC, not in the series' zone";
            EXPECT_STREQ(tzid_of(tzid), cases[i].zone);
            // The definition in our file, not libical's own of that name.
            icaltimezone* zone = zone_in(cal, tzid_of(tzid));
            ASSERT_NE(zone, nullptr) << "no VTIMEZONE in the file for " << tzid_of(tzid);
            icaltimetype local = kind == ICAL_DTSTART_PROPERTY ? start_of(p) : end_of(p);
            EXPECT_EQ(as_utc(local, zone), cases[i].utc + (kind == ICAL_DTEND_PROPERTY ? 1800 : 0))
                << (kind == ICAL_DTSTART_PROPERTY ? "DTSTART" : "DTEND");
        }
    }
    EXPECT_EQ(seen, std::size(cases));
    release(cal);
}

// khal (where installed) sees one series with its exception, at the same
// local hour on both sides of the change of offset.
TEST(IcsRoundTrip, KhalReadsOneSeriesWithItsException) {
    if (!fs::exists("/usr/bin/khal")) GTEST_SKIP() << "khal is not installed";
    for (const auto& c : kCases) {
        TempDir home;
        // The lease without end would show on every day of the lists.
        std::string out = round_trip(home, c.tz, {"google.ics", "outlook.ics"});
        fs::create_directories(home / "vdir");
        write_text(home / "khal.conf", "[calendars]\n[[pellor]]\npath = " + (home / "vdir").string() +
                                           "\n[locale]\ntimeformat = %H:%M\ndateformat = %Y-%m-%d\n"
                                           "longdateformat = %Y-%m-%d\ndatetimeformat = %Y-%m-%d %H:%M\n"
                                           "longdatetimeformat = %Y-%m-%d %H:%M\nlocal_timezone = " +
                                           c.tz + "\ndefault_timezone = " + c.tz +
                                           "\n[sqlite]\npath = " + (home / "khal.db").string() + "\n");
        RunOptions opts;
        opts.env = home_env(home);
        opts.env["TZ"] = c.tz;
        opts.env["XDG_CONFIG_HOME"] = (home / "config").string();
        std::string conf = (home / "khal.conf").string();
        auto r = run_program({"/usr/bin/khal", "-c", conf, "import", "--batch", out}, opts);
        ASSERT_EQ(r.status, 0) << c.tz << ": " << r.out << r.err;
        r = run_program({"/usr/bin/khal", "-c", conf, "list", "2026-10-20", "2026-11-20"}, opts);
        ASSERT_EQ(r.status, 0) << c.tz << ": " << r.err;
        EXPECT_EQ(r.out, c.khal) << c.tz;
        // Christmas stays a whole day on its own date.
        r = run_program({"/usr/bin/khal", "-c", conf, "list", "2026-12-24", "3d"}, opts);
        EXPECT_NE(r.out.find("Friday, 2026-12-25\n Christmas Day"), std::string::npos) << c.tz << ": " << r.out;
        EXPECT_EQ(r.out.find("2026-12-24"), std::string::npos) << c.tz << ": " << r.out;
    }
}

// calcurse (where installed) takes every event without skipping one; its
// all-day events are day events and the series keeps its local hour.
TEST(IcsRoundTrip, CalcurseImportsEveryEventAtItsLocalTime) {
    if (!fs::exists("/usr/bin/calcurse")) GTEST_SKIP() << "calcurse is not installed";
    TempDir home;
    // calcurse keeps no dates before 1902: the birthday calendar stays out.
    std::string out = round_trip(home, "America/New_York", {"google.ics", "outlook.ics"});
    fs::create_directories(home / "cc");
    RunOptions opts;
    opts.env = home_env(home);
    opts.env["TZ"] = "America/New_York";
    auto r = run_program({"/usr/bin/calcurse", "-D", (home / "cc").string(), "-i", out}, opts);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("5 apps / 2 events / 0 todos / 0 skipped"), std::string::npos) << r.out;
    r = run_program({"/usr/bin/calcurse", "-D", (home / "cc").string(), "-Q", "--from", "07/20/2024", "--to",
                     "12/31/2026", "--format-apt", " %S-%E %m\\n", "--format-recur-apt", " %S-%E %m\\n",
                     "--format-event", " %m\\n", "--format-recur-event", " %m\\n"},
                    opts);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* expected :
         {"07/22/24:\n 12:00-13:30 Quarterly review\n", "07/06/26:\n Gym day\n", "07/10/26:\n 08:00-08:45 Lunch\n",
          "10/26/26:\n 09:30-09:45 Standup\n", "11/03/26:\n 14:00-14:15 Standup (moved)\n",
          "11/16/26:\n 09:30-09:45 Standup\n", "12/15/26:\n 18:00-20:30 Team dinner\n", "12/25/26:\n Christmas Day\n"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\nin:\n" << r.out;
    EXPECT_EQ(r.out.find("07/13/26"), std::string::npos) << r.out;  // the excluded date
}

}  // namespace
