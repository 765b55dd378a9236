// Occurrences of recurring events: the published instance lists of RFC 5545
// (all in New York), the corners of the calendar and of daylight saving,
// exceptions in other zones, moved instances, and the caps that keep any
// rule from stalling a caller.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "calendar/occurrences.hpp"
#include "calendar/rrule.hpp"
#include "zone.hpp"

using namespace pellor;
using namespace std::chrono;

namespace {

// Wall seconds ignore daylight saving, so a wall day is a fixed 86400 seconds even on dates when
// the zone's real day has 23 or 25 hours.
constexpr int64_t kDay = 86400;

// Reads plain decimal digits with no check on the characters. Callers in this file pass slices of
// two or four digits, well within an int; an empty slice gives 0.
int num(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Counts days from 1 January 1970, so "19700102" gives 1 and earlier dates are negative. Only the
// first eight characters are read, which lets wall() pass a full date-time unchanged.
int64_t day_number(std::string_view yyyymmdd) {
    Date d{year{num(yyyymmdd.substr(0, 4))}, month{unsigned(num(yyyymmdd.substr(4, 2)))},
           day{unsigned(num(yyyymmdd.substr(6, 2)))}};
    // The conversion to sys_days does the calendar arithmetic, leap years included, and
    // time_since_epoch() exposes the bare day count.
    return sys_days{d}.time_since_epoch().count();
}

// "YYYYMMDD" or "YYYYMMDDTHHMMSS" as wall seconds.
WallSeconds wall(std::string_view s) {
    // The result counts seconds as if the wall clock were UTC; no zone offset is applied until
    // at_wall. A bare date stops here and so means midnight.
    WallSeconds w = day_number(s) * kDay;
    // The fixed positions skip the T at index 8. For "19700102T010203" this adds 3600 + 120 + 3 =
    // 3723 to 86400, giving 90123.
    if (s.size() >= 15) w += num(s.substr(9, 2)) * 3600 + num(s.substr(11, 2)) * 60 + num(s.substr(13, 2));
    return w;
}

// The inverse of wall(): the day number and the time within the day are split apart and printed
// separately. With with_time false the time of day is dropped, which gives the 8-digit form used
// for all-day occurrences.
std::string format_wall(WallSeconds w, bool with_time) {
    // Integer division rounds toward zero, so times before 1970 need their own branch to round
    // down to the day they belong to. For w = -1 this gives -((1 + 86399) / 86400) = -1, that is
    // 31 December 1969. The birthday series that starts in 1815 has such negative values.
    int64_t d = w >= 0 ? w / kDay : -((-w + kDay - 1) / kDay);
    Date ymd{sys_days{days{d}}};
    // Because d was rounded down, this lies between 0 and 86399 even for negative w. With w = -1
    // and d = -1 it is 86399, printed as T235959.
    int64_t tod = w - d * kDay;
    char buf[32];
    // The zero padding keeps the text at eight characters for years up to 9999, so it compares
    // equal to the tokens in the tables and can be parsed again by day_number.
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    std::string out = buf;
    if (with_time) {
        std::snprintf(buf, sizeof buf, "T%02d%02d%02d", int(tod / 3600), int(tod / 60 % 60), int(tod % 60));
        out += buf;
    }
    return out;
}

// Turns a missing zone into an exception that names it, so the running test fails with a readable
// message instead of dereferencing a null pointer. The reference refers to the object system_zone
// returned; nothing is owned here.
const Zone& zone_named(const char* name) {
    const Zone* z = system_zone(name);
    if (!z) throw std::runtime_error(std::string("no zone ") + name);
    return *z;
}

// Reads the text as wall time in the given zone and turns it into an absolute instant. An 8-digit
// date means local midnight, which is how the window bounds and all-day starts are written.
Instant at_wall(const Zone& zone, std::string_view s) { return Instant{seconds{wall_to_utc(zone, wall(s))}}; }

// Expected tokens: "YYYYMMDD" (the series' time of day on that date, or the
// date of an all-day occurrence), "YYYYMMDDTHHMMSS" (wall time in the
// series' zone), the same with Z (UTC), and "A..B" for every day from A to B.
std::vector<std::string> expand_tokens(std::string_view text, std::string_view time_of_day) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    std::string tok;
    // Tokens are split on whitespace alone. Long lists in the tables are adjacent string literals
    // that the language joins, so each piece except the last must end in a space; otherwise two
    // dates would fuse into one token.
    while (in >> tok) {
        // The range form has to be tried first, since a range is longer than eight characters and
        // would otherwise be kept as a literal token.
        size_t dots = tok.find("..");
        if (dots != std::string::npos) {
            // Both ends are included: "19970902..19970911" gives ten tokens, the same number as
            // COUNT=10 in the first example. Stepping by day number carries a range across month
            // ends, and a range written backwards gives no tokens.
            for (int64_t d = day_number(tok.substr(0, dots)); d <= day_number(tok.substr(dots + 2)); d++)
                out.push_back(format_wall(d * kDay, false) + std::string(time_of_day));
        } else if (tok.size() == 8) {
            // Eight characters mean a bare date, which takes the time of day of the series:
            // "19970902" with "T090000" becomes "19970902T090000". For an all-day series
            // time_of_day is empty and the date stays as it is.
            out.push_back(tok + std::string(time_of_day));
        } else {
            // A token that already has a time, with or without Z, is compared exactly as written.
            out.push_back(tok);
        }
    }
    return out;
}

// Each occurrence written in the form of its expected token.
std::string render(const Occurrence& o, const Zone& zone, const std::string& like) {
    // An all-day occurrence is judged by its calendar date, not by its start instant, so neither
    // the zone nor the form of the expected token matters here.
    if (o.all_day) return format_wall(sys_days{o.first_day}.time_since_epoch().count() * kDay, false);
    int64_t s = floor<seconds>(o.start).time_since_epoch().count();
    // The Z form prints the instant itself. The daylight saving cases use it to pin down the exact
    // UTC time, which a wall time alone can't do when an hour is repeated.
    if (!like.empty() && like.back() == 'Z') return format_wall(s, true) + "Z";
    // The offset is looked up at the occurrence's own instant, not at the start of the series, so
    // occurrences on both sides of a clock change are shown correctly. At 14:30 UTC on 2 November
    // 2026 New York is five hours behind, which gives 09:30.
    return format_wall(s + zone.utc_offset(s), true);
}

// One row of a table test: a series, a window to expand it in, and the occurrences that must come
// out. Rows are filled by position, so the order of the fields matters. The zone comes last with a
// default, which lets New York rows leave it out, and an empty expected string means no occurrence
// at all.
struct Case {
    const char* what;
    const char* dtstart;  // wall time in New York (8 digits: all-day)
    const char* rrule;    // nullptr: none
    // Whole property lines such as EXDATE and RDATE, handed to the event unparsed so that the code
    // under test has to read them.
    std::vector<std::string> raw;
    const char* from;  // window, New York days [from, to)
    const char* to;
    const char* expected;
    const char* zone = "America/New_York";
};

// Builds the event that a row describes, from dtstart, rrule, raw and zone only. The window and
// the expected list are not read, so tests that need just a series can leave them blank.
CalendarEvent series_of(const Case& c, const Zone& zone) {
    CalendarEvent e;
    // moved_instance starts its uid with this same text, followed by a # and the recurrence id.
    // Change one and the other must follow, or the moved instances no longer belong to the series.
    e.uid = "series@test";
    std::string_view start = c.dtstart;
    // The length of the text decides the kind of series: eight digits have no time and make it
    // all-day.
    e.all_day = start.size() == 8;
    e.start_utc = at_wall(zone, start);
    // An all-day event ends at the next local midnight, found by adding a day on the wall clock
    // and then converting, so it still ends at midnight when the real day has 23 or 25 hours. A
    // timed event lasts 30 minutes.
    e.end_utc = e.all_day ? at_wall(zone, format_wall(wall(start) + kDay, false)) : e.start_utc + minutes{30};
    // An all-day event gets no zone of its own, so its dates have to be read in the local zone,
    // which is why the tests install a LocalZone.
    if (!e.all_day) e.timezone = c.zone;
    // A null pointer leaves the rule as CalendarEvent constructs it, since a row without a rule
    // has no text to copy.
    if (c.rrule) e.recurrence.rrule = c.rrule;
    e.recurrence.raw_properties = c.raw;
    e.source = EventSource::Ics;
    return e;
}

// Runs one row from start to end: build the series, expand it in the window, write both lists as
// text and compare them. The row must expand with neither a rule error nor a cut, so rows for
// those outcomes don't belong in the tables that use this helper.
void check(const Case& c, std::span<const CalendarEvent> moved = {}) {
    SCOPED_TRACE(c.what);
    test::LocalZone tz(c.zone);  // all-day series and floating values
    const Zone& zone = zone_named(c.zone);
    CalendarEvent e = series_of(c, zone);
    Expansion x = expand_occurrences(e, at_wall(zone, c.from), at_wall(zone, c.to), moved);
    // The streamed message is evaluated only when the expectation fails, so rule_error is
    // dereferenced only when it holds an error.
    EXPECT_FALSE(x.rule_error) << x.rule_error->display();
    // A cut list could agree with the expected one by chance, so a cut counts as a failure in its
    // own right.
    EXPECT_FALSE(x.cut);
    std::string_view start = c.dtstart;
    // For "19970902T090000" the suffix is "T090000", T included, ready to be appended to a bare
    // date. An all-day start has nothing after the eighth character and passes an empty suffix.
    auto want = expand_tokens(c.expected, start.size() > 8 ? start.substr(8) : "");
    std::vector<std::string> got;
    // Occurrences and tokens are paired by position, because the token decides whether UTC or wall
    // time is printed. Surplus occurrences have no token and are printed in wall time, so they
    // still show up in the failure message.
    for (size_t i = 0; i < x.occurrences.size(); i++)
        got.push_back(render(x.occurrences[i], zone, i < want.size() ? want[i] : std::string{}));
    // Comparing the whole lists checks order as well as content: a missing, extra, duplicate or
    // misplaced occurrence fails the row.
    EXPECT_EQ(got, want);
}

// RFC 5545, section 3.8.5.3, every example, each with DTSTART in New York.
TEST(Occurrences, Rfc5545Examples) {
    // Rules with COUNT or UNTIL mostly get a window much wider than their list, so the rule itself
    // has to stop the series; for endless rules the window does. UNTIL is an instant:
    // 19971224T000000Z is 19:00 on 23 December in New York, so 09:00 on the 23rd is the last
    // occurrence and the 24th is out.
    const Case cases[] = {
        {"daily for 10 occurrences",
         "19970902T090000",
         "FREQ=DAILY;COUNT=10",
         {},
         "19970101",
         "19980101",
         "19970902..19970911"},
        {"daily until December 24, 1997",
         "19970902T090000",
         "FREQ=DAILY;UNTIL=19971224T000000Z",
         {},
         "19970101",
         "19990101",
         "19970902..19971223"},
        {"every other day, forever",
         "19970902T090000",
         "FREQ=DAILY;INTERVAL=2",
         {},
         "19970901",
         "19971010",
         "19970902 19970904 19970906 19970908 19970910 19970912 19970914 19970916 19970918 19970920 19970922 "
         "19970924 19970926 19970928 19970930 19971002 19971004 19971006 19971008"},
        {"every 10 days, 5 occurrences",
         "19970902T090000",
         "FREQ=DAILY;INTERVAL=10;COUNT=5",
         {},
         "19970101",
         "19990101",
         "19970902 19970912 19970922 19971002 19971012"},
        {"every day in January, for 3 years (yearly)",
         "19980101T090000",
         "FREQ=YEARLY;UNTIL=20000131T140000Z;BYMONTH=1;BYDAY=SU,MO,TU,WE,TH,FR,SA",
         {},
         "19970101",
         "20020101",
         "19980101..19980131 19990101..19990131 20000101..20000131"},
        {"every day in January, for 3 years (daily)",
         "19980101T090000",
         "FREQ=DAILY;UNTIL=20000131T140000Z;BYMONTH=1",
         {},
         "19970101",
         "20020101",
         "19980101..19980131 19990101..19990131 20000101..20000131"},
        {"weekly for 10 occurrences",
         "19970902T090000",
         "FREQ=WEEKLY;COUNT=10",
         {},
         "19970101",
         "19990101",
         "19970902 19970909 19970916 19970923 19970930 19971007 19971014 19971021 19971028 19971104"},
        {"weekly until December 24, 1997",
         "19970902T090000",
         "FREQ=WEEKLY;UNTIL=19971224T000000Z",
         {},
         "19970101",
         "19990101",
         "19970902 19970909 19970916 19970923 19970930 19971007 19971014 19971021 19971028 19971104 19971111 "
         "19971118 19971125 19971202 19971209 19971216 19971223"},
        {"every other week, forever",
         "19970902T090000",
         "FREQ=WEEKLY;INTERVAL=2;WKST=SU",
         {},
         "19970901",
         "19980215",
         "19970902 19970916 19970930 19971014 19971028 19971111 19971125 19971209 19971223 19980106 19980120 "
         "19980203"},
        {"Tuesday and Thursday for five weeks (until)",
         "19970902T090000",
         "FREQ=WEEKLY;UNTIL=19971007T000000Z;WKST=SU;BYDAY=TU,TH",
         {},
         "19970101",
         "19990101",
         "19970902 19970904 19970909 19970911 19970916 19970918 19970923 19970925 19970930 19971002"},
        {"Tuesday and Thursday for five weeks (count)",
         "19970902T090000",
         "FREQ=WEEKLY;COUNT=10;WKST=SU;BYDAY=TU,TH",
         {},
         "19970101",
         "19990101",
         "19970902 19970904 19970909 19970911 19970916 19970918 19970923 19970925 19970930 19971002"},
        {"every other week on Monday, Wednesday, Friday until December 24, 1997",
         "19970901T090000",
         "FREQ=WEEKLY;INTERVAL=2;UNTIL=19971224T000000Z;WKST=SU;BYDAY=MO,WE,FR",
         {},
         "19970101",
         "19990101",
         "19970901 19970903 19970905 19970915 19970917 19970919 19970929 19971001 19971003 19971013 19971015 "
         "19971017 19971027 19971029 19971031 19971110 19971112 19971114 19971124 19971126 19971128 19971208 "
         "19971210 19971212 19971222"},
        {"every other week on Tuesday and Thursday, 8 occurrences",
         "19970902T090000",
         "FREQ=WEEKLY;INTERVAL=2;COUNT=8;WKST=SU;BYDAY=TU,TH",
         {},
         "19970101",
         "19990101",
         "19970902 19970904 19970916 19970918 19970930 19971002 19971014 19971016"},
        {"monthly on the first Friday for 10 occurrences",
         "19970905T090000",
         "FREQ=MONTHLY;COUNT=10;BYDAY=1FR",
         {},
         "19970101",
         "19990101",
         "19970905 19971003 19971107 19971205 19980102 19980206 19980306 19980403 19980501 19980605"},
        {"monthly on the first Friday until December 24, 1997",
         "19970905T090000",
         "FREQ=MONTHLY;UNTIL=19971224T000000Z;BYDAY=1FR",
         {},
         "19970101",
         "19990101",
         "19970905 19971003 19971107 19971205"},
        {"every other month on the first and last Sunday, 10 occurrences",
         "19970907T090000",
         "FREQ=MONTHLY;INTERVAL=2;COUNT=10;BYDAY=1SU,-1SU",
         {},
         "19970101",
         "19990101",
         "19970907 19970928 19971102 19971130 19980104 19980125 19980301 19980329 19980503 19980531"},
        {"monthly on the second-to-last Monday for 6 months",
         "19970922T090000",
         "FREQ=MONTHLY;COUNT=6;BYDAY=-2MO",
         {},
         "19970101",
         "19990101",
         "19970922 19971020 19971117 19971222 19980119 19980216"},
        {"monthly on the third-to-the-last day, forever",
         "19970928T090000",
         "FREQ=MONTHLY;BYMONTHDAY=-3",
         {},
         "19970901",
         "19980301",
         "19970928 19971029 19971128 19971229 19980129 19980226"},
        {"monthly on the 2nd and 15th, 10 occurrences",
         "19970902T090000",
         "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=2,15",
         {},
         "19970101",
         "19990101",
         "19970902 19970915 19971002 19971015 19971102 19971115 19971202 19971215 19980102 19980115"},
        {"monthly on the first and last day, 10 occurrences",
         "19970930T090000",
         "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=1,-1",
         {},
         "19970101",
         "19990101",
         "19970930 19971001 19971031 19971101 19971130 19971201 19971231 19980101 19980131 19980201"},
        {"every 18 months on the 10th to 15th, 10 occurrences",
         "19970910T090000",
         "FREQ=MONTHLY;INTERVAL=18;COUNT=10;BYMONTHDAY=10,11,12,13,14,15",
         {},
         "19970101",
         "20010101",
         "19970910..19970915 19990310..19990313"},
        {"every Tuesday, every other month",
         "19970902T090000",
         "FREQ=MONTHLY;INTERVAL=2;BYDAY=TU",
         {},
         "19970901",
         "19980401",
         "19970902 19970909 19970916 19970923 19970930 19971104 19971111 19971118 19971125 19980106 19980113 "
         "19980120 19980127 19980303 19980310 19980317 19980324 19980331"},
        {"yearly in June and July, 10 occurrences",
         "19970610T090000",
         "FREQ=YEARLY;COUNT=10;BYMONTH=6,7",
         {},
         "19970101",
         "20030101",
         "19970610 19970710 19980610 19980710 19990610 19990710 20000610 20000710 20010610 20010710"},
        {"every other year in January, February and March, 10 occurrences",
         "19970310T090000",
         "FREQ=YEARLY;INTERVAL=2;COUNT=10;BYMONTH=1,2,3",
         {},
         "19970101",
         "20050101",
         "19970310 19990110 19990210 19990310 20010110 20010210 20010310 20030110 20030210 20030310"},
        {"every third year on the 1st, 100th and 200th day, 10 occurrences",
         "19970101T090000",
         "FREQ=YEARLY;INTERVAL=3;COUNT=10;BYYEARDAY=1,100,200",
         {},
         "19960101",
         "20100101",
         "19970101 19970410 19970719 20000101 20000409 20000718 20030101 20030410 20030719 20060101"},
        {"every 20th Monday of the year, forever",
         "19970519T090000",
         "FREQ=YEARLY;BYDAY=20MO",
         {},
         "19970101",
         "20000101",
         "19970519 19980518 19990517"},
        {"Monday of week number 20, forever",
         "19970512T090000",
         "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO",
         {},
         "19970101",
         "20000101",
         "19970512 19980511 19990517"},
        {"every Thursday in March, forever",
         "19970313T090000",
         "FREQ=YEARLY;BYMONTH=3;BYDAY=TH",
         {},
         "19970101",
         "20000101",
         "19970313 19970320 19970327 19980305 19980312 19980319 19980326 19990304 19990311 19990318 19990325"},
        {"every Thursday in June, July and August, forever",
         "19970605T090000",
         "FREQ=YEARLY;BYDAY=TH;BYMONTH=6,7,8",
         {},
         "19970101",
         "20000101",
         "19970605 19970612 19970619 19970626 19970703 19970710 19970717 19970724 19970731 19970807 19970814 "
         "19970821 19970828 19980604 19980611 19980618 19980625 19980702 19980709 19980716 19980723 19980730 "
         "19980806 19980813 19980820 19980827 19990603 19990610 19990617 19990624 19990701 19990708 19990715 "
         "19990722 19990729 19990805 19990812 19990819 19990826"},
        {"every Friday the 13th, forever (DTSTART excluded)",
         "19970902T090000",
         "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13",
         {"EXDATE;TZID=America/New_York:19970902T090000"},
         "19970101",
         "20010101",
         "19980213 19980313 19981113 19990813 20001013"},
        {"the first Saturday that follows the first Sunday of the month",
         "19970913T090000",
         "FREQ=MONTHLY;BYDAY=SA;BYMONTHDAY=7,8,9,10,11,12,13",
         {},
         "19970901",
         "19980701",
         "19970913 19971011 19971108 19971213 19980110 19980207 19980307 19980411 19980509 19980613"},
        {"US presidential election day",
         "19961105T090000",
         "FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8",
         {},
         "19960101",
         "20050101",
         "19961105 20001107 20041102"},
        {"the third Tuesday, Wednesday or Thursday, 3 occurrences",
         "19970904T090000",
         "FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3",
         {},
         "19970101",
         "19990101",
         "19970904 19971007 19971106"},
        {"the second-to-last weekday of the month",
         "19970929T090000",
         "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2",
         {},
         "19970901",
         "19980401",
         "19970929 19971030 19971127 19971230 19980129 19980226 19980330"},
        // The RFC lists 15:00 as well, past its own UNTIL (17:00 UTC is 13:00
        // in New York): an erratum every implementation follows UNTIL on.
        {"every 3 hours from 09:00 until 13:00 New York time",
         "19970902T090000",
         "FREQ=HOURLY;INTERVAL=3;UNTIL=19970902T170000Z",
         {},
         "19970101",
         "19990101",
         "19970902T090000 19970902T120000"},
        {"every 15 minutes, 6 occurrences",
         "19970902T090000",
         "FREQ=MINUTELY;INTERVAL=15;COUNT=6",
         {},
         "19970101",
         "19990101",
         "19970902T090000 19970902T091500 19970902T093000 19970902T094500 19970902T100000 19970902T101500"},
        {"every hour and a half, 4 occurrences",
         "19970902T090000",
         "FREQ=MINUTELY;INTERVAL=90;COUNT=4",
         {},
         "19970101",
         "19990101",
         "19970902T090000 19970902T103000 19970902T120000 19970902T133000"},
        {"every 20 minutes from 9:00 to 16:40 (daily)",
         "19970902T090000",
         "FREQ=DAILY;BYHOUR=9,10,11,12,13,14,15,16;BYMINUTE=0,20,40",
         {},
         "19970902",
         "19970903",
         "19970902T090000 19970902T092000 19970902T094000 19970902T100000 19970902T102000 19970902T104000 "
         "19970902T110000 19970902T112000 19970902T114000 19970902T120000 19970902T122000 19970902T124000 "
         "19970902T130000 19970902T132000 19970902T134000 19970902T140000 19970902T142000 19970902T144000 "
         "19970902T150000 19970902T152000 19970902T154000 19970902T160000 19970902T162000 19970902T164000"},
        {"every 20 minutes from 9:00 to 16:40 (minutely)",
         "19970902T090000",
         "FREQ=MINUTELY;INTERVAL=20;BYHOUR=9,10,11,12,13,14,15,16",
         {},
         "19970903",
         "19970904",
         "19970903T090000 19970903T092000 19970903T094000 19970903T100000 19970903T102000 19970903T104000 "
         "19970903T110000 19970903T112000 19970903T114000 19970903T120000 19970903T122000 19970903T124000 "
         "19970903T130000 19970903T132000 19970903T134000 19970903T140000 19970903T142000 19970903T144000 "
         "19970903T150000 19970903T152000 19970903T154000 19970903T160000 19970903T162000 19970903T164000"},
        {"WKST=MO changes an every-other-week rule",
         "19970805T090000",
         "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO",
         {},
         "19970101",
         "19990101",
         "19970805 19970810 19970819 19970824"},
        {"WKST=SU changes an every-other-week rule",
         "19970805T090000",
         "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU",
         {},
         "19970101",
         "19990101",
         "19970805 19970817 19970819 19970831"},
        {"an invalid date (30 February) is skipped",
         "20070115T090000",
         "FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5",
         {},
         "20070101",
         "20080101",
         "20070115 20070130 20070215 20070315 20070330"},
    };
    // check() uses expectations that don't return early, so a failing row is reported under its
    // own name and the rows after it still run.
    for (const auto& c : cases) check(c);
}

// The corners RFC 5545 leaves to the reader, each BYSETPOS frequency, and
// daylight saving on both sides of the world.
TEST(Occurrences, CalendarCornersAndDaylightSaving) {
    // The Z tokens fix the clock-change rules. On 8 March 2026 02:30 doesn't exist in New York;
    // with the winter offset of five hours it becomes 07:30 UTC, which the clock shows as 03:30.
    // The next day is back at 02:30, now 06:30 UTC. On 1 November 01:30 happens twice, and 05:30
    // UTC is the first of the two.
    const Case cases[] = {
        {"BYSETPOS yearly: last Monday of March",
         "20260330T090000",
         "FREQ=YEARLY;BYMONTH=3;BYDAY=MO;BYSETPOS=-1",
         {},
         "20260101",
         "20290101",
         "20260330 20270329 20280327"},
        {"BYSETPOS monthly: last weekday",
         "20260130T090000",
         "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
         {},
         "20260101",
         "20260501",
         "20260130 20260227 20260331 20260430"},
        // python-dateutil starts the first week at DTSTART and gives Friday
        // 6 November first; the week of RFC 5545 starts on WKST.
        {"BYSETPOS weekly: the second of Monday, Wednesday, Friday",
         "20261104T090000",
         "FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=2",
         {},
         "20261101",
         "20261120",
         "20261104 20261111 20261118"},
        {"BYSETPOS daily: the later of two hours",
         "20261102T170000",
         "FREQ=DAILY;BYHOUR=9,17;BYSETPOS=-1",
         {},
         "20261102",
         "20261105",
         "20261102 20261103 20261104"},
        {"BYSETPOS hourly",
         "20261102T003000",
         "FREQ=HOURLY;INTERVAL=6;BYMINUTE=0,30;BYSETPOS=2",
         {},
         "20261102",
         "20261103",
         "20261102T003000 20261102T063000 20261102T123000 20261102T183000"},
        {"BYSETPOS minutely",
         "20261102T090030",
         "FREQ=MINUTELY;INTERVAL=15;BYSECOND=0,30;BYSETPOS=-1;COUNT=3",
         {},
         "20261102",
         "20261103",
         "20261102T090030 20261102T091530 20261102T093030"},
        {"BYSETPOS secondly",
         "20261102T090000",
         "FREQ=SECONDLY;INTERVAL=20;BYSETPOS=1;COUNT=3",
         {},
         "20261102",
         "20261103",
         "20261102T090000 20261102T090020 20261102T090040"},
        {"last day of the month, daily",
         "20260131T090000",
         "FREQ=DAILY;BYMONTHDAY=-1",
         {},
         "20260101",
         "20260501",
         "20260131 20260228 20260331 20260430"},
        {"last day of the year",
         "20261231T090000",
         "FREQ=YEARLY;BYYEARDAY=-1",
         {},
         "20260101",
         "20290101",
         "20261231 20271231 20281231"},
        {"last day of February",
         "20260228T090000",
         "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1",
         {},
         "20260101",
         "20290101",
         "20260228 20270228 20280229"},
        {"last Friday of the month",
         "20260130T090000",
         "FREQ=MONTHLY;BYDAY=-1FR",
         {},
         "20260101",
         "20260401",
         "20260130 20260227 20260327"},
        {"last week of the year",
         "20261228T090000",
         "FREQ=YEARLY;BYWEEKNO=-1;BYDAY=MO",
         {},
         "20260101",
         "20290101",
         "20261228 20271227 20281225"},
        {"29 February only in leap years",
         "20240229T090000",
         "FREQ=YEARLY",
         {},
         "20240101",
         "20330101",
         "20240229 20280229 20320229"},
        {"29 February skips 2100", "20240229T090000", "FREQ=YEARLY", {}, "20950101", "21060101", "20960229 21040229"},
        {"the 31st only in long months",
         "20260131T090000",
         "FREQ=MONTHLY",
         {},
         "20260101",
         "20270101",
         "20260131 20260331 20260531 20260731 20260831 20261031 20261231"},
        {"week 53 only in years that have one",
         "20201231T090000",
         "FREQ=YEARLY;BYWEEKNO=53;BYDAY=TH",
         {},
         "20200101",
         "20380101",
         "20201231 20261231 20321230 20371231"},
        {"week 1 may begin in December",
         "20251229T090000",
         "FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO",
         {},
         "20250101",
         "20290102",
         "20251229 20270104 20280103 20290101"},
        {"UNTIL as a date takes in that whole day",
         "20261102T210000",
         "FREQ=DAILY;UNTIL=20261105",
         {},
         "20261101",
         "20261201",
         "20261102 20261103 20261104 20261105"},
        {"UNTIL before the start leaves the first occurrence",
         "20261102T090000",
         "FREQ=DAILY;UNTIL=20261001T000000Z",
         {},
         "20261101",
         "20261201",
         "20261102"},
        {"a rule that never matches leaves the first occurrence",
         "20261102T090000",
         "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30",
         {},
         "20261101",
         "20300101",
         "20261102"},
        {"a stand-up across the change to winter time keeps 09:30",
         "20261026T093000",
         "FREQ=WEEKLY;BYDAY=MO,WE,FR",
         {},
         "20261026",
         "20261105",
         "20261026T133000Z 20261028T133000Z 20261030T133000Z 20261102T143000Z 20261104T093000"},
        {"New York spring and autumn changes",
         "20260305T093000",
         "FREQ=MONTHLY;BYDAY=1TH,2TH",
         {},
         "20260301",
         "20261113",
         "20260305T143000Z 20260312T133000Z 20260402 20260409 20260507 20260514 20260604 20260611 "
         "20260702 20260709 20260806 20260813 20260903 20260910 20261001 20261008 20261105T143000Z 20261112T143000Z"},
        {"New York: a time in the spring gap moves forward, a repeated one takes the first",
         "20260307T023000",
         "FREQ=DAILY",
         {},
         "20260307",
         "20260310",
         "20260307T073000Z 20260308T073000Z 20260309T063000Z"},
        {"New York: the repeated hour's first instant",
         "20261031T013000",
         "FREQ=DAILY;COUNT=3",
         {},
         "20261031",
         "20261103",
         "20261031T053000Z 20261101T053000Z 20261102T063000Z"},
        {"Sydney: both changes keep 09:00",
         "20260403T090000",
         "FREQ=DAILY;BYMONTH=4,10;BYMONTHDAY=3,4,5,6",
         {},
         "20260401",
         "20261007",
         "20260402T220000Z 20260403T220000Z 20260404T230000Z 20260405T230000Z 20261002T230000Z 20261003T220000Z "
         "20261004T220000Z 20261005T220000Z",
         "Australia/Sydney"},
        {"Sydney: the gap and the repeated hour",
         "20260404T023000",
         "FREQ=DAILY;BYMONTH=4,10;BYMONTHDAY=4,5",
         {},
         "20260401",
         "20261007",
         "20260403T153000Z 20260404T153000Z 20261003T163000Z 20261004T153000Z",
         "Australia/Sydney"},
        {"an infinite rule seen in 9999",
         "20261102T090000",
         "FREQ=DAILY",
         {},
         "99991229",
         "99991231",
         "99991229 99991230"},
        {"a birthday from 1815 seen in 9999", "18151210", "FREQ=YEARLY", {}, "99991201", "99991231", "99991210"},
        {"a weekly rule with COUNT far ahead",
         "20261102T090000",
         "FREQ=WEEKLY;BYDAY=MO,TH;COUNT=1000000",
         {},
         "99991201",
         "99991210",
         "99991202 99991206 99991209"},
        {"COUNT runs out before the window", "20261102T090000", "FREQ=DAILY;COUNT=10", {}, "20261201", "20261231", ""},
        {"EXDATE in another zone and in UTC",
         "20261102T093000",
         "FREQ=WEEKLY;BYDAY=MO",
         {"EXDATE;TZID=Europe/London:20261109T143000", "EXDATE:20261123T143000Z", "EXDATE:20261130T093000Z"},
         "20261101",
         "20261201",
         "20261102 20261116 20261130"},
        {"RDATE as date-time, date and period",
         "20261102T093000",
         "FREQ=WEEKLY;COUNT=2",
         {"RDATE;TZID=Europe/Berlin:20261104T180000", "RDATE;VALUE=DATE:20261105",
          "RDATE;VALUE=PERIOD:20261106T150000Z/PT5H30M,20261109T143000Z/PT1H"},
         "20261101",
         "20261201",
         "20261102 20261104T120000 20261105 20261106T100000 20261109"},
        {"the birthday of the issue, in New York", "18151210", "FREQ=YEARLY", {}, "20261201", "20270101", "20261210"},
        {"the birthday of the issue, in Kolkata",
         "18151210",
         "FREQ=YEARLY",
         {},
         "20261201",
         "20270101",
         "20261210",
         "Asia/Kolkata"},
        {"the stand-up of the issue on Wednesday 16 December 2026",
         "20261102T093000",
         "FREQ=WEEKLY;BYDAY=MO,WE,FR",
         {},
         "20261216",
         "20261217",
         "20261216"},
        {"an all-day series with zoned and dated EXDATEs",
         "20261224",
         "FREQ=DAILY;COUNT=6",
         {"EXDATE;TZID=Asia/Tokyo:20261225T000000", "EXDATE;VALUE=DATE:20261227", "EXDATE:20261228T050000Z"},
         "20261201",
         "20270101",
         "20261224 20261226 20261229"},
        {"all-day RDATEs",
         "20261224",
         "FREQ=YEARLY;COUNT=1",
         {"RDATE;VALUE=DATE:20261231,20261226"},
         "20261201",
         "20270101",
         "20261224 20261226 20261231"},
    };
    // Rows for Sydney, Kolkata and New York can share one table because check() installs the row's
    // local zone and drops it again when it returns.
    for (const auto& c : cases) check(c);
}

// Builds the separate event that stands in for one occurrence of the series. recurrence_id is the
// original start in New York wall time, and new_start is where the occurrence went, read in the
// given zone.
CalendarEvent moved_instance(const Zone& zone, const char* recurrence_id, const char* new_start) {
    CalendarEvent m;
    // The part before the # names the series this instance belongs to; the part after it keeps
    // instances of one series distinct.
    m.uid = std::string("series@test#RECURRENCE-ID=") + recurrence_id;
    m.start_utc = at_wall(zone, new_start);
    m.end_utc = m.start_utc + minutes{30};
    m.timezone = "America/New_York";
    // The original slot travels as a raw property line, so expansion has to parse it to learn
    // which occurrence to replace. The event's own start holds only the new time.
    m.recurrence.raw_properties = {std::string("RECURRENCE-ID;TZID=America/New_York:") + recurrence_id};
    return m;
}

TEST(Occurrences, MovedInstancesReplaceTheOccurrencesTheyMove) {
    const Zone& ny = zone_named("America/New_York");
    // Expanded occurrences point back into this array instead of holding copies, so it has to
    // outlive the results examined below.
    const CalendarEvent moved[] = {
        moved_instance(ny, "20261109T093000", "20261110T150000"),  // within November
        moved_instance(ny, "20261116T093000", "20261220T093000"),  // out of it
        moved_instance(ny, "20261207T093000", "20261125T110000"),  // into it
    };
    // The Mondays of November are the 2nd, 9th, 16th, 23rd and 30th. The 9th reappears on the 10th
    // at 15:00, the 16th leaves for December, and the occurrence of 7 December arrives on the
    // 25th. Arrivals must be sorted in by their new start, not appended at the end.
    check({"moved instances",
           "20261102T093000",
           "FREQ=WEEKLY;BYDAY=MO",
           {},
           "20261101",
           "20261201",
           "20261102 20261110T150000 20261123 20261125T110000 20261130"},
          moved);
    // The same three instances seen from the other side: Monday the 7th is gone, and Sunday the
    // 20th, moved from 16 November, stands between the regular Mondays 14 and 21. An instance must
    // be found by its new time even when its original slot lies outside the window.
    check({"December, where one arrives and one left",
           "20261102T093000",
           "FREQ=WEEKLY;BYDAY=MO",
           {},
           "20261201",
           "20261222",
           "20261214 20261220 20261221"},
          moved);

    // The local zone that check() installs ends with each call, so the direct calls below need one
    // of their own.
    test::LocalZone tz("America/New_York");
    CalendarEvent series = series_of({"", "20261102T093000", "FREQ=WEEKLY;BYDAY=MO", {}, "", "", ""}, ny);
    series.uid = "series@test";
    // The window of 9 and 10 November holds both the original slot and the new time. Exactly one
    // result proves that the moved instance replaces the Monday instead of joining it.
    auto x = expand_occurrences(series, at_wall(ny, "20261109"), at_wall(ny, "20261111"), moved);
    // A fatal assertion, because the next lines read element 0 and an empty list would make that
    // undefined.
    ASSERT_EQ(x.occurrences.size(), 1u);
    // Compares addresses: the occurrence must refer to the caller's own event, not to an equal
    // copy.
    EXPECT_EQ(x.occurrences[0].moved, &moved[0]);
    // The recurrence id stays at the original Monday 09:30 although the start has moved, so the
    // occurrence can still be identified within its series.
    EXPECT_EQ(x.occurrences[0].recurrence_id, at_wall(ny, "20261109T093000"));
    // Another series' moved instances change nothing.
    CalendarEvent other = moved[0];
    // Only the uid differs; the RECURRENCE-ID line still names 9 November. If expansion matched on
    // the slot alone, this instance would wrongly displace the Monday.
    other.uid = "other@test#RECURRENCE-ID=20261109T093000";
    // Views the single event as a span of length one, which avoids building an array for it.
    x = expand_occurrences(series, at_wall(ny, "20261109"), at_wall(ny, "20261111"), std::span(&other, 1));
    ASSERT_EQ(x.occurrences.size(), 1u);
    EXPECT_EQ(x.occurrences[0].start, at_wall(ny, "20261109T093000"));
}

TEST(Occurrences, NoRuleStallsAndEveryCutIsReported) {
    const Zone& ny = zone_named("America/New_York");
    test::LocalZone tz("America/New_York");
    // One row: a rule, a window, the exact number of occurrences returned, and whether the result
    // must be marked as cut. The two results are checked separately because a count of 0 can mean
    // an empty window or an abandoned search.
    struct Cut {
        const char* rule;
        const char* from;
        const char* to;
        size_t occurrences;
        bool cut;
    };
    // The limit shows as 1000 occurrences. A minutely rule from 09:00 to midnight gives 15 * 60 =
    // 900 and stays below it. Ten secondly occurrences end at 09:00:09 on the first day, so the
    // window in 9999 is truly empty and nothing is cut. With a COUNT of 900 billion the series is
    // still running in 9999, since only about 250 billion seconds have passed by then.
    const Cut cases[] = {
        {"FREQ=SECONDLY", "20261102", "20261202", 1000, true},
        {"FREQ=MINUTELY", "20261102", "20261103", 900, false},  // 09:00 to midnight
        {"FREQ=SECONDLY;COUNT=10", "99991201", "99991231", 0, false},
        // Searched day after day for a date that never comes.
        {"FREQ=DAILY;BYMONTH=2;BYMONTHDAY=31;COUNT=3", "99991201", "99991231", 0, true},
        {"FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30", "20300101", "20300301", 0, false},
        {"FREQ=SECONDLY;COUNT=900000000000", "99991201", "99991202", 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        CalendarEvent e = series_of({"", "20261102T090000", c.rule, {}, "", "", ""}, ny);
        auto x = expand_occurrences(e, at_wall(ny, c.from), at_wall(ny, c.to));
        EXPECT_EQ(x.occurrences.size(), c.occurrences);
        // Callers can tell a complete list from a shortened one only by this flag, so it is
        // checked in both directions.
        EXPECT_EQ(x.cut, c.cut);
        // Reaching a limit is not a fault in the rule: these rules parse, even those whose date
        // never comes.
        EXPECT_FALSE(x.rule_error);
    }
}

TEST(Occurrences, AnUnreadableRuleKeepsTheFirstOccurrenceAndSaysWhy) {
    const Zone& ny = zone_named("America/New_York");
    test::LocalZone tz("America/New_York");
    // Each text breaks one rule of the grammar: an unknown frequency, no FREQ at all, COUNT
    // together with UNTIL, a month day above 31, an interval of zero, a part given twice, an
    // unknown weekday and an unknown part name.
    const char* const rules[] = {"FREQ=FORTNIGHTLY",
                                 "BYDAY=MO",
                                 "FREQ=DAILY;COUNT=3;UNTIL=20270101",
                                 "FREQ=DAILY;BYMONTHDAY=32",
                                 "FREQ=DAILY;INTERVAL=0",
                                 "FREQ=DAILY;FREQ=WEEKLY",
                                 "FREQ=WEEKLY;BYDAY=XX",
                                 "FREQ=DAILY;WHATEVER=1"};
    for (const char* rule : rules) {
        SCOPED_TRACE(rule);
        CalendarEvent e = series_of({"", "20261102T090000", rule, {}, "", "", ""}, ny);
        auto x = expand_occurrences(e, at_wall(ny, "20261101"), at_wall(ny, "20270101"));
        // Fatal, because the next line dereferences the error.
        ASSERT_TRUE(x.rule_error);
        EXPECT_NE(x.rule_error->display().find("RRULE"), std::string::npos);
        // The window spans two months, so a single result shows that an unreadable rule doesn't
        // repeat at all, rather than falling back to some default frequency.
        ASSERT_EQ(x.occurrences.size(), 1u);
        EXPECT_EQ(x.occurrences[0].start, e.start_utc);
    }
    // What the parser tolerates: lower case, a trailing semicolon, and an unknown part if its name
    // starts with x-. The same kind of unknown part without that prefix, WHATEVER=1, is an error
    // above.
    auto ok = parse_rrule("freq=weekly;byday=mo,-1fr;wkst=su;x-extra=1;");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->freq, Frequency::Weekly);
    // Each pair is an ordinal and a weekday counted from Monday as 0. "mo" has no ordinal and
    // gives {0, 0}; "-1fr", the last Friday, gives {-1, 4}.
    EXPECT_EQ(ok->by_day, (std::vector<WeekdayNum>{{0, 0}, {-1, 4}}));
    // Sunday is 6 in the same numbering that starts at Monday.
    EXPECT_EQ(ok->week_start, 6);
}

TEST(Occurrences, NextOccurrenceForReminders) {
    const Zone& ny = zone_named("America/New_York");
    test::LocalZone tz("America/New_York");
    // One row: a rule for a series starting on 2 November 2026 at 09:30, the New York wall time to
    // search from, and the first start at or after it.
    struct Next {
        const char* rule;
        const char* after;
        const char* expected;  // UTC, or "" for none
    };
    // The first two rows fix the boundary: searching from exactly 09:30 on Wednesday returns that
    // same occurrence, and one second later gives Friday. 29 February is found four years ahead.
    // COUNT=3 covers 2, 3 and 4 November, so nothing follows 09:30:01 on the 4th, and a daily rule
    // finds nothing once the next start would fall in the year 10000.
    const Next cases[] = {
        {"FREQ=WEEKLY;BYDAY=MO,WE,FR", "20261216T093000", "20261216T143000Z"},
        {"FREQ=WEEKLY;BYDAY=MO,WE,FR", "20261216T093001", "20261218T143000Z"},
        {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", "20280301T000000", "20320229T143000Z"},
        {"FREQ=DAILY;COUNT=3", "20261104T093001", ""},
        {"FREQ=DAILY", "99991231T093001", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " after " + c.after);
        CalendarEvent e = series_of({"", "20261102T093000", c.rule, {}, "", "", ""}, ny);
        auto x = first_occurrence_from(e, at_wall(ny, c.after));
        // Tests the first character, so an empty string selects the rows that expect no
        // occurrence, and continue keeps them away from the read of element 0 below.
        if (!*c.expected) {
            EXPECT_TRUE(x.occurrences.empty());
            continue;
        }
        ASSERT_EQ(x.occurrences.size(), 1u);
        // Passing "Z" as the model token makes render() print UTC, the form in which the expected
        // values are written.
        EXPECT_EQ(render(x.occurrences[0], ny, "Z"), c.expected);
    }
}

TEST(Occurrences, EntriesMatchAsInstantsOrAsDates) {
    const Zone& ny = zone_named("America/New_York");
    Occurrence timed;
    // An occurrence that hasn't moved has the same instant for its start and its recurrence id.
    timed.start = timed.recurrence_id = at_wall(ny, "20261104T093000");
    Occurrence all_day;
    all_day.all_day = true;
    // The all-day occurrence carries both its calendar date and, on the next line, the instant of
    // New York midnight, because entries can name it either way.
    all_day.first_day = test::ymd(2026, 12, 25);
    all_day.recurrence_id = at_wall(ny, "20261225");
    struct Match {
        const char* entry;
        // A reference, so timed and all_day must stay alive and unchanged for as long as the table
        // is used.
        const Occurrence& o;
        bool matches;
    };
    // For timed occurrences, entries with a time match as instants: 20:00 in Kolkata, 5:30 ahead
    // of UTC, is 14:30 UTC and so 09:30 in New York. A bare date matches the local day. For the
    // all-day occurrence Tokyo midnight matches by its written date, although that instant is
    // still 24 December in New York. In a comma list one matching value is enough, and unreadable
    // text matches nothing.
    const Match cases[] = {
        {"EXDATE:20261104T143000Z", timed, true},
        {"EXDATE;TZID=America/New_York:20261104T093000", timed, true},
        {"EXDATE;TZID=\"Asia/Kolkata\":20261104T200000", timed, true},
        {"EXDATE;TZID=America/New_York:20261104T103000", timed, false},
        {"EXDATE;VALUE=DATE:20261104", timed, true},
        {"EXDATE;VALUE=DATE:20261105", timed, false},
        {"EXDATE:20261101T143000Z,20261104T143000Z", timed, true},
        {"RECURRENCE-ID;TZID=America/New_York:20261104T093000", timed, true},
        {"EXDATE;VALUE=DATE:20261225", all_day, true},
        {"EXDATE;TZID=Asia/Tokyo:20261225T000000", all_day, true},
        {"EXDATE:20261225T050000Z", all_day, true},
        {"EXDATE:20261225T000000Z", all_day, false},  // 24 December in New York
        {"EXDATE;VALUE=DATE:20261224", all_day, false},
        {"EXDATE:garbage", timed, false},
    };
    // The zone passed in is what settles which local date an instant or a timed occurrence falls
    // on, so these results hold for New York only.
    for (const auto& c : cases) EXPECT_EQ(entry_matches(c.entry, c.o, ny), c.matches) << c.entry;
}

}  // namespace
