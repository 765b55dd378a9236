// Calendars as other programs write them (UTC series, half-defined zones,
// Windows zone names, RANGE=THISANDFUTURE, a broken to-do): the agenda's
// occurrences against python3-recurring-ical-events expanding the same
// files, in zones on both sides of the Atlantic. Where the peer reads a file
// differently from RFC 5545, the case says so and what the RFC gives.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <tuple>

#include "calendar/occurrences.hpp"
#include "run.hpp"
#include "reminders/occurrence_reminders.hpp"
#include "storage/database.hpp"
#include "ui/app/event_editor.hpp"
#include "zone.hpp"

using namespace pellor;
using namespace pellor::test;
using nlohmann::json;

namespace {

const fs::path kWild = fs::path(PELLOR_TEST_DATA) / "ical/wild";
const fs::path kPeer = fs::path(PELLOR_TEST_DATA) / "../tools/peer_occurrences.py";

struct Row {
    std::string title, start, end;
    bool all_day = false;
    auto key() const { return std::tie(title, start, end, all_day); }
    bool operator<(const Row& o) const { return key() < o.key(); }
    bool operator==(const Row& o) const { return key() == o.key(); }
};

std::multiset<Row> rows(const json& list) {
    std::multiset<Row> out;
    for (const auto& o : list)
        out.insert(Row{o["title"].get<std::string>(), o["start"].get<std::string>(), o["end"].get<std::string>(),
                       o["all_day"].get<bool>()});
    return out;
}

std::string describe(const std::multiset<Row>& only) {
    std::string out;
    for (const auto& r : only)
        out += "  " + r.title + " " + r.start + " " + r.end + (r.all_day ? " (all day)" : "") + "\n";
    return out;
}

// "2026-02-16T08:00:00+00:00" moved by whole minutes.
std::string later(const std::string& stamp, int minutes) {
    std::tm tm{};
    std::istringstream in(stamp.substr(0, 19));
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
    time_t t = timegm(&tm) + minutes * 60;
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", gmtime_r(&t, &tm));
    return buf;
}

struct Case {
    const char* file;
    const char* first_day;
    const char* days;
    size_t at_least;  // occurrences the window must hold
    // What RFC 5545 gives where the peer differs, made from the peer's rows.
    std::function<std::multiset<Row>(std::multiset<Row>)> per_rfc;
};

const Case kCases[] = {
    // 19:00 UTC every day through both European and both American changes
    // of offset; the floating Saturday run stays at 07:00 local.
    {"utc-series.ics", "2026-03-01", "300", 340, nullptr},
    // The file's Europe/Berlin has observances from 25 March 2018 only: the
    // 2017 events take the system's rules (09:00 UTC in July, 16:00 in
    // November), those after it the file's.
    {"truncated-zone.ics", "2017-04-01", "366", 4, nullptr},
    // Outlook's zone names, one with no VTIMEZONE at all.
    {"windows-zone.ics", "2026-01-01", "365", 50, nullptr},
    {"windows-zone-defined.ics", "2026-01-01", "365", 50, nullptr},
    // python3-recurring-ical-events 2.0.1 reads RANGE=THISANDFUTURE as if
    // the override stood for its one occurrence. RFC 5545 3.2.13: "the
    // range defined by the recurrence identifier and all subsequent
    // instances"; 3.8.4.4: the changes "apply to this and all future
    // instances" (shifted as the override shifts its own: 90 minutes
    // later and 30 longer here, with its title). The one moved on its own
    // (2 March) stays as it was moved.
    {"this-and-future.ics", "2026-01-01", "200", 20,
     [](std::multiset<Row> peer) {
         std::multiset<Row> out;
         for (Row r : peer) {
             if (r.title == "Weekly review" && r.start > "2026-02-09T08:00:00+00:00") {
                 r.title = "Weekly review (new room)";
                 r.start = later(r.start, 90);
                 r.end = later(r.start, 90);
             }
             out.insert(r);
         }
         return out;
     }},
};

class WildCalendars : public testing::TestWithParam<const char*> {};

TEST_P(WildCalendars, SameOccurrencesAsThePeerOrWhatTheRfcSays) {
    RunOptions opts;
    opts.env["TZ"] = GetParam();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        TempDir home;
        const std::string file = (kWild / c.file).string();
        auto imported = run_pellor(home, {"import", file}, opts);
        ASSERT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(imported.err, "") << "every zone of the file is known";
        auto ours = run_pellor(home, {"agenda", "--json", "--from", c.first_day, "--days", c.days}, opts);
        ASSERT_EQ(ours.status, 0) << ours.err;
        auto theirs = run_program({"/usr/bin/python3", kPeer.string(), c.first_day, c.days, file}, opts);
        ASSERT_EQ(theirs.status, 0) << theirs.err;

        std::multiset<Row> a = rows(json::parse(ours.out)), b = rows(json::parse(theirs.out));
        if (c.per_rfc) b = c.per_rfc(std::move(b));
        EXPECT_GE(a.size(), c.at_least);
        std::multiset<Row> only_ours, only_theirs;
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(only_ours, only_ours.end()));
        std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::inserter(only_theirs, only_theirs.end()));
        EXPECT_TRUE(only_ours.empty() && only_theirs.empty()) << "only in the agenda:\n"
                                                              << describe(only_ours) << "expected, not listed:\n"
                                                              << describe(only_theirs);

        // Exported and imported again elsewhere: the same occurrences.
        const std::string exported = (home.path() / "out.ics").string();
        ASSERT_EQ(run_pellor(home, {"export", exported}, opts).status, 0);
        TempDir again;
        ASSERT_EQ(run_pellor(again, {"import", exported}, opts).status, 0);
        auto back = run_pellor(again, {"agenda", "--json", "--from", c.first_day, "--days", c.days}, opts);
        EXPECT_TRUE(rows(json::parse(back.out)) == a) << read_text(exported);
    }
}

// The peer refuses a file with a malformed to-do outright; we skip the
// broken components with a line naming them, and import the events around
// them as the peer reads the file without those lines.
TEST_P(WildCalendars, ABrokenForeignComponentIsSkippedAndItsEventsKept) {
    RunOptions opts;
    opts.env["TZ"] = GetParam();
    TempDir home;
    const fs::path file = kWild / "broken-todo.ics";
    auto imported = run_pellor(home, {"import", file.string()}, opts);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err,
              "pellor-calendar: skipped a malformed VTODO (lines 11-16)\n"
              "pellor-calendar: skipped a malformed VJOURNAL (lines 24-27)\n");
    EXPECT_EQ(imported.out, "Imported 3 events into the Local calendar\n");

    std::ifstream in(file);
    std::string line, repaired;
    for (int n = 1; std::getline(in, line); n++)
        if (!(n >= 11 && n <= 16) && !(n >= 24 && n <= 27)) repaired += line + "\n";
    const fs::path clean = home.path() / "repaired.ics";
    write_text(clean, repaired);
    auto ours = run_pellor(home, {"agenda", "--json", "--from", "2026-01-01", "--days", "60"}, opts);
    ASSERT_EQ(ours.status, 0) << ours.err;
    auto theirs = run_program({"/usr/bin/python3", kPeer.string(), "2026-01-01", "60", clean.string()}, opts);
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    EXPECT_EQ(json::parse(ours.out).size(), 3u);
    EXPECT_TRUE(rows(json::parse(ours.out)) == rows(json::parse(theirs.out))) << ours.out << theirs.out;

    // A broken event still refuses the whole file.
    std::string broken_event = repaired;
    broken_event.replace(broken_event.find("END:VEVENT"), 10, "END:VEVNT");
    write_text(clean, broken_event);
    TempDir other;
    auto refused = run_pellor(other, {"import", clean.string()}, opts);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("END:VEVNT does not match BEGIN:VEVENT"), std::string::npos) << refused.err;
}

// An occurrence after a "this and following" change opens the moved
// instance that made it; deleting that occurrence alone must leave the
// change in place for the others.
// A home in Berlin with this-and-future.ics imported.
struct BerlinHome {
    TempDir home;
    LocalZone zone{"Europe/Berlin"};
    RunOptions opts;
    AppPaths paths = AppPaths::from_bases(home / "etc", home / "data", home / "state", home / "cache", home / "config");
    BerlinHome() {
        opts.env["TZ"] = "Europe/Berlin";
        EXPECT_EQ(run_pellor(home, {"import", (kWild / "this-and-future.ics").string()}, opts).status, 0);
    }
};

TEST(WildCalendarsEditor, DeletingAFollowingOccurrenceKeepsTheChangeForTheOthers) {
    BerlinHome berlin;
    const TempDir& home = berlin.home;
    const RunOptions& opts = berlin.opts;
    const AppPaths& paths = berlin.paths;
    auto listed = [&] {
        auto r = run_pellor(home, {"agenda", "--json", "--from", "2026-02-09", "--days", "21"}, opts);
        EXPECT_EQ(r.status, 0) << r.err;
        return rows(json::parse(r.out));
    };
    const Row feb16{"Weekly review (new room)", "2026-02-16T09:30:00+00:00", "2026-02-16T11:00:00+00:00", false};
    const Row feb23{"Weekly review (new room)", "2026-02-23T09:30:00+00:00", "2026-02-23T11:00:00+00:00", false};
    ASSERT_EQ(listed().count(feb16), 1u);

    auto store = EventStore::open(paths.database_file);
    auto events = store->list_events();
    auto change = std::find_if(events->begin(), events->end(), [](auto& e) { return changes_following(e); });
    ASSERT_NE(change, events->end());
    const Instant feb16_id = date_at_utc(std::chrono::year{2026} / 2 / 16, 8, 0);
    auto deleted =
        delete_editor_event(paths.database_file, editor_form_from_event(*change, feb16_id), EditScope::Occurrence);
    ASSERT_TRUE(deleted) << deleted.error().debug();
    const auto after = listed();
    EXPECT_EQ(after.count(feb16), 0u);
    EXPECT_EQ(after.count(feb23), 1u) << describe(after);
}

// A later occurrence of the change rings with the change's reminder, at
// its shifted time.
TEST(WildCalendarsReminders, ALaterOccurrenceTakesTheChangesReminder) {
    BerlinHome berlin;
    auto store = EventStore::open(berlin.paths.database_file);
    ASSERT_TRUE(store);
    // 16 February: 10:30 Berlin (09:30 UTC), fifteen minutes before.
    const Instant now = date_at_utc(std::chrono::year{2026} / 2 / 16, 9, 15);
    auto due = series_reminders(*store, now);
    ASSERT_TRUE(due) << due.error().debug();
    ASSERT_EQ(due->due.size(), 1u);
    const PendingReminder& p = due->due[0];
    EXPECT_EQ(p.event.title, "Weekly review (new room)");
    EXPECT_EQ(p.reminder.minutes_before, 15);
    EXPECT_EQ(format_timestamp(p.event.start_utc), "2026-02-16T09:30:00+00:00");
    EXPECT_EQ(p.occurrence, date_at_utc(std::chrono::year{2026} / 2 / 16, 8, 0));
}

INSTANTIATE_TEST_SUITE_P(Zones, WildCalendars, testing::Values("Europe/Berlin", "America/New_York"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '/') c = '_';
                             return name;
                         });

}  // namespace
