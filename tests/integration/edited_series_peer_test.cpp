// A repeating event changed in the editor (one occurrence moved, one
// deleted, then the whole series moved to another hour) and exported: a
// peer, python3-recurring-ical-events, reads the same occurrences from the
// file as the agenda lists from the store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "calendar/occurrences.hpp"
#include "run.hpp"
#include "storage/database.hpp"
#include "ui/app/event_editor.hpp"
#include "zone.hpp"

using namespace pellor;
using namespace pellor::test;
using nlohmann::json;

namespace {

const fs::path kStandup = fs::path(PELLOR_TEST_DATA) / "ical/agenda/standup.ics";
const fs::path kPeer = fs::path(PELLOR_TEST_DATA) / "../tools/peer_occurrences.py";

using Row = std::tuple<std::string, std::string, std::string>;  // title, start, end

std::multiset<Row> rows(const json& list) {
    std::multiset<Row> out;
    for (const auto& o : list)
        out.emplace(o["title"].get<std::string>(), o["start"].get<std::string>(), o["end"].get<std::string>());
    return out;
}

TEST(EditedSeriesPeer, ThePeerReadsTheExportedExceptionsAsTheAgendaDoes) {
    TempDir home;
    LocalZone zone("America/New_York");
    RunOptions opts;
    // The commands and the peer get the zone that is also set for this process, since at() below
    // turns local hours into UTC here.
    opts.env["TZ"] = "America/New_York";
    ASSERT_EQ(run_pellor(home, {"import", kStandup.string()}, opts).status, 0);
    AppPaths paths = AppPaths::from_bases(home / "etc", home / "data", home / "state", home / "cache", home / "config");

    // Mondays, Wednesdays and Fridays at 09:30; a Monday two weeks or more ahead.
    Date monday = *add_days(local_today(), 14);
    while (weekday_from_monday(monday) != 0) monday = *add_days(monday, 1);
    // Days count from the chosen Monday, so 2 is its Wednesday and 4 its Friday. Each date is
    // converted by itself, so a clock change between them does not shift the hour.
    auto at = [&](int days, int hour, int minute) { return *local_to_utc(*add_days(monday, days), hour, minute); };
    // The store is read afresh on each call because the edit before it has changed the series.
    // Moved instances are passed over, so the form is filled from the series and not from an
    // occurrence split off earlier.
    auto open = [&](Instant occurrence) {
        auto store = EventStore::open(paths.database_file);
        auto events = store->list_events();
        auto series = std::find_if(events->begin(), events->end(), [](auto& e) { return !is_moved_instance(e); });
        return editor_form_from_event(*series, occurrence);
    };
    // ASSERT_TRUE returns only from this lambda: a failed edit is reported, but the test runs on.
    auto check = [](const Status& s) { ASSERT_TRUE(s) << s.error().debug(); };

    // The single occurrences are changed before the series, so the later move has to carry both
    // exceptions along.
    EditorForm moved = open(at(0, 9, 30));
    moved.title = "Moved standup";
    moved.start_hour = 11;
    moved.start_minute = 0;
    moved.end_hour = 11;
    moved.end_minute = 30;
    check(save_editor_form(paths.database_file, {}, moved, now_utc(), EditScope::Occurrence));
    check(delete_editor_event(paths.database_file, open(at(2, 9, 30)), EditScope::Occurrence));
    // The form is opened on the Friday, but the Series scope applies its 10:00 to 10:15 to the
    // whole series.
    EditorForm later = open(at(4, 9, 30));
    later.start_hour = later.end_hour = 10;
    later.start_minute = 0;
    later.end_minute = 15;
    check(save_editor_form(paths.database_file, {}, later, now_utc(), EditScope::Series));

    fs::path file = home / "out.ics";
    ASSERT_EQ(run_pellor(home, {"export", file.string()}, opts).status, 0);
    // The window opens a week before the chosen Monday and covers three weeks, so the unchanged
    // weeks on both sides are compared too.
    std::string from = format_date(*add_days(monday, -7));
    auto ours = run_pellor(home, {"agenda", "--json", "--from", from, "--days", "21"}, opts);
    ASSERT_EQ(ours.status, 0) << ours.err;
    auto theirs = run_program({"/usr/bin/python3", kPeer.string(), from, "21", file.string()}, opts);
    ASSERT_EQ(theirs.status, 0) << theirs.err;

    std::multiset<Row> a = rows(json::parse(ours.out)), b = rows(json::parse(theirs.out));
    EXPECT_EQ(a, b) << "agenda:\n" << ours.out << "\npeer:\n";
    // The moved occurrence keeps its own title and 11:00 start although the series went to 10:00
    // afterwards.
    EXPECT_EQ(b.count({"Moved standup", format_timestamp(at(0, 11, 0)), format_timestamp(at(0, 11, 30))}), 1u);
    EXPECT_EQ(b.count({"Team standup", format_timestamp(at(4, 10, 0)), format_timestamp(at(4, 10, 15))}), 1u);
    EXPECT_EQ(b.size(), 8u);  // nine weekdays less the deleted Wednesday
    // The Wednesday was deleted at 09:30. It must not come back at 10:00, as it would if the
    // exception still named the old hour.
    for (const auto& [title, start, end] : b) EXPECT_NE(start, format_timestamp(at(2, 10, 0))) << title;
}

}  // namespace
