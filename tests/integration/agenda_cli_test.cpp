// The agenda command, run as the real executable over a store made by
// importing the fixture calendars.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "calendar/time.hpp"
#include "run.hpp"
#include "zone.hpp"

using namespace pellor;
using namespace pellor::test;
using nlohmann::json;

namespace {

const fs::path kAgendaData = fs::path(PELLOR_TEST_DATA) / "ical/agenda";

// LANG gets an entry even when no language is given; it then holds an empty optional.
RunResult run_in(const TempDir& home, const std::vector<std::string>& args, const char* tz,
                 std::optional<std::string> lang = std::nullopt) {
    RunOptions opts;
    opts.env["TZ"] = tz;
    opts.env["LANG"] = lang;
    return run_pellor(home, args, opts);
}

// A failed ASSERT leaves only this helper, so the calling test carries on after it, already marked
// as failed.
void import_fixtures(const TempDir& home, const char* tz) {
    for (const char* name : {"standup.ics", "birthday.ics", "series.ics"}) {
        auto r = run_in(home, {"import", (kAgendaData / name).string()}, tz);
        ASSERT_EQ(r.status, 0) << r.err;
    }
}

TEST(AgendaCli, PrintsTheDaysThatHaveOccurrences) {
    TempDir home;
    import_fixtures(home, "America/New_York");
    // The agenda reads the store whether or not events are switched on.
    write_text(home / "cache/pellor-calendar/events-enabled", "false\n");
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> lang;
        std::string out;
    };
    // The first case also fixes the default window at one day: the standup on November 2 is not
    // printed. Days without occurrences get no heading, as November 24 shows in the third case. In
    // Portuguese the heading and "all day" change, while event titles stay as stored.
    const Case cases[] = {
        {{"--from", "2026-11-01"}, std::nullopt, ""},
        {{"--from", "2026-11-02", "--days", "2"},
         std::nullopt,
         "MON 02 NOV\n09:30-09:45  Team standup\n\nTUE 03 NOV\n14:00-15:00  Design sync\n"},
        // The moved instance leaves its own day and shows on the next one.
        {{"--from=2026-11-24", "--days=2"},
         std::nullopt,
         "WED 25 NOV\n09:30-09:45  Team standup\n15:00-16:00  Design sync (moved)\n"},
        {{"--from", "2026-12-10"}, std::nullopt, "THU 10 DEC\nall day  Ada Lovelace birthday\n08:00-08:30  Dentist\n"},
        {{"--from", "2026-12-10"},
         "pt_BR.UTF-8",
         "QUI 10 DEZ\ndia todo  Ada Lovelace birthday\n08:00-08:30  Dentist\n"},
        // A three-day event on each of its days, across the change to summer time.
        {{"--days", "4", "--from", "2027-03-12"},
         std::nullopt,
         "FRI 12 MAR\n09:30-09:45  Team standup\n\nSAT 13 MAR\nall day  Conference\n\nSUN 14 MAR\nall day  "
         "Conference\n\nMON 15 MAR\nall day  Conference\n09:30-09:45  Team standup\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"agenda"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_in(home, args, "America/New_York", c.lang);
        EXPECT_EQ(r.status, 0) << r.err;
        // Each case has at least two arguments, so index 1 exists for the failure message.
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.err, "");
    }
}

TEST(AgendaCli, JsonListsEachOccurrenceOnce) {
    TempDir home;
    import_fixtures(home, "America/New_York");
    struct Case {
        std::vector<std::string> args;
        json want;
    };
    // Times are in UTC: 09:30 in New York is 14:30 in November. The moved instance keeps its
    // original start, 14:00 on the 24th or 19:00 UTC, as recurrence_id, while start gives the new
    // time. The conference runs from 05:00 to 04:00 UTC because summer time begins on March 14, so
    // its three days last 71 hours. A window without events gives an empty array, not empty
    // output.
    const Case cases[] = {
        {{"--from", "2026-11-24", "--days", "2"}, json::parse(R"j([
            {"uid": "standup@example.com", "title": "Team standup", "location": "Room 4",
             "start": "2026-11-25T14:30:00+00:00", "end": "2026-11-25T14:45:00+00:00", "all_day": false,
             "recurrence_id": "2026-11-25T14:30:00+00:00", "calendar": "Local"},
            {"uid": "design@example.com", "title": "Design sync (moved)", "location": null,
             "start": "2026-11-25T20:00:00+00:00", "end": "2026-11-25T21:00:00+00:00", "all_day": false,
             "recurrence_id": "2026-11-24T19:00:00+00:00", "calendar": "Local"}])j")},
        // Both days of the window hold the conference: it is listed once, from
        // the local midnight of its first day to that after its last.
        {{"--from", "2027-03-13", "--days", "2"}, json::parse(R"j([
            {"uid": "conference@example.com", "title": "Conference", "location": null,
             "start": "2027-03-13T05:00:00+00:00", "end": "2027-03-16T04:00:00+00:00", "all_day": true,
             "recurrence_id": null, "calendar": "Local"}])j")},
        {{"--from", "2026-11-01"}, json::array()},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"agenda", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_in(home, args, "America/New_York");
        ASSERT_EQ(r.status, 0) << r.err;
        // Comparing parsed values ignores spacing and key order, but the order of the occurrences
        // still counts.
        EXPECT_EQ(json::parse(r.out), c.want) << r.out;
    }
}

// Stamps "YYYYMMDDTHHMM00Z" for events placed around the present.
std::string ics_stamp(Instant t) {
    Date d = utc_date(t);
    // Whole minutes since midnight UTC, with seconds dropped: 13:07:42 gives 787, which splits
    // into 13 and 7 and is written as T130700Z.
    auto minutes = std::chrono::floor<std::chrono::minutes>(t - date_at_utc(d)).count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d00Z", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), static_cast<int>(minutes / 60),
                  static_cast<int>(minutes % 60));
    return buf;
}

// The uid and title go in as they are, so callers must pass text that needs no iCalendar escaping,
// such as for commas, semicolons or backslashes.
std::string timed_event(const std::string& uid, const std::string& title, Instant start, Instant end) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:" + title +
           "\r\nDTSTART:" + ics_stamp(start) + "\r\nDTEND:" + ics_stamp(end) + "\r\nEND:VEVENT\r\n";
}

// No clock can be set from outside, so the events sit minutes or hours
// from the present, far enough from every limit that the seconds between
// writing and reading do not matter.
TEST(AgendaCli, WaybarShowsTheOngoingOrNextEvent) {
    using std::chrono::minutes;
    LocalZone zone("UTC");  // the program's zone below, for the times expected
    // Cut to the minute because ics_stamp() writes no seconds; `start` below then equals the time
    // the file holds.
    Instant now = std::chrono::floor<minutes>(now_utc());
    Date today = utc_date(now);
    char today_ics[16];
    std::snprintf(today_ics, sizeof today_ics, "%04d%02u%02u", static_cast<int>(today.year()),
                  static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()));
    // With a DATE start and no DTEND the event lasts one day. It must appear in the tooltip in
    // each case, yet never as the bar text, even when nothing else is near.
    std::string all_day =
        "BEGIN:VEVENT\r\nUID:holiday\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Holiday\r\n"
        "DTSTART;VALUE=DATE:" +
        std::string(today_ics) + "\r\nEND:VEVENT\r\n";
    struct Case {
        int start_min, end_min;  // from now
        const char* css_class;
    };
    const Case cases[] = {
        {-10, 20, "ongoing"},
        {10, 40, "soon"},
        {120, 150, "next"},
        {13 * 60, 14 * 60, "none"},  // beyond the twelve hours looked ahead
    };
    for (const auto& c : cases) {
        // A new home for each case, since the events carry the same UIDs every time.
        TempDir home;
        Instant start = now + minutes(c.start_min);
        std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + all_day +
                          timed_event("tea", "Tea & <cake>", start, now + minutes(c.end_min)) + "END:VCALENDAR\r\n";
        write_text(home / "now.ics", ics);
        ASSERT_EQ(run_in(home, {"import", (home / "now.ics").string()}, "UTC").status, 0);
        auto r = run_in(home, {"agenda", "--waybar"}, "UTC");
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(r.out.ends_with("\n")) << r.out;
        // The first newline must also be the last character, so the whole JSON object sits on one
        // line.
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
        json line = json::parse(r.out);
        EXPECT_EQ(line["class"], c.css_class) << r.out;
        LocalDateTime at = to_local(start);
        std::string hm = format_hm(at.hour, at.minute);
        // The title is stored as `Tea & <cake>` and must come out with entities, as Waybar reads
        // the text as Pango markup. With class "none" the text is empty.
        EXPECT_EQ(line["text"], std::string(c.css_class) == "none" ? "" : hm + " Tea &amp; &lt;cake&gt;") << r.out;
        std::string tooltip = line["tooltip"];
        EXPECT_NE(tooltip.find("all day  Holiday"), std::string::npos) << tooltip;
        // True only for the ongoing case. At 12:00 the tooltip must hold 11:50-12:20, two spaces
        // and the escaped title.
        if (c.start_min < 0) {
            LocalDateTime end = to_local(now + minutes(c.end_min));
            EXPECT_NE(tooltip.find(hm + "-" + format_hm(end.hour, end.minute) + "  Tea &amp; &lt;cake&gt;"),
                      std::string::npos)
                << tooltip;
        }
    }
}

TEST(AgendaCli, WaybarGetsItsLineOnFailure) {
    TempDir home;
    // These bytes are no valid database, so the command cannot read its events.
    write_text(home / "data/pellor-calendar/calendar.db", std::string(4096, 'x'));
    auto r = run_in(home, {"agenda", "--waybar"}, "UTC");
    // The status reports the failure, yet standard output must still parse as JSON so that the bar
    // has something to show. The error also goes to standard error.
    EXPECT_EQ(r.status, 1);
    json line = json::parse(r.out);
    EXPECT_EQ(line["class"], "error");
    EXPECT_EQ(line["text"], "");
    EXPECT_NE(std::string(line["tooltip"]).find("database"), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
}

TEST(AgendaCli, BadArgumentsAreUsageErrors) {
    TempDir home;
    // Covers day counts out of range, not numeric or absent; a well-formed date that does not
    // exist and a real one without zero padding; a repeated option; two output formats at once; a
    // stray word; and --json before the command or on a command that does not take it.
    const std::vector<std::string> cases[] = {
        {"agenda", "--days", "0"},
        {"agenda", "--days", "367"},
        {"agenda", "--days", "two"},
        {"agenda", "--days"},
        {"agenda", "--from", "2026-02-30"},
        {"agenda", "--from", "2026-2-3"},
        {"agenda", "--from", "2026-01-01", "--from", "2026-01-02"},
        {"agenda", "--json", "--waybar"},
        {"agenda", "tomorrow"},
        {"--json", "agenda"},
        {"status", "--json"},
    };
    for (const auto& args : cases) {
        auto r = run_in(home, args, "UTC");
        // Status 2 sets usage errors apart from the status 1 of a command that started and failed.
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: pellor-calendar"), std::string::npos) << r.err;
    }
}

}  // namespace
