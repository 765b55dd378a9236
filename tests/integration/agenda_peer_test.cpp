// The agenda's occurrences against python3-recurring-ical-events expanding
// the same files over a year, in zones on both sides of UTC.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "run.hpp"

using namespace pellor;
using namespace pellor::test;
using nlohmann::json;

namespace {

const fs::path kAgendaData = fs::path(PELLOR_TEST_DATA) / "ical/agenda";
const fs::path kPeer = fs::path(PELLOR_TEST_DATA) / "../tools/peer_occurrences.py";
const char* const kFiles[] = {"standup.ics", "birthday.ics", "series.ics"};
const char* const kFirstDay = "2026-11-01";
// Starting from 1 November 2026, 366 days run through 1 November 2027, because no 29 February lies
// between.
const char* const kDays = "366";

using Row = std::tuple<std::string, std::string, std::string, bool>;  // title, start, end, all day

// A multiset keeps repeats, so an occurrence that one side lists twice still shows up as a
// difference.
std::multiset<Row> rows(const json& list) {
    std::multiset<Row> out;
    for (const auto& o : list)
        out.emplace(o["title"].get<std::string>(), o["start"].get<std::string>(), o["end"].get<std::string>(),
                    o["all_day"].get<bool>());
    return out;
}

std::string describe(const std::multiset<Row>& only) {
    std::string out;
    for (const auto& [title, start, end, all_day] : only)
        out += "  " + title + " " + start + " " + end + (all_day ? " (all day)" : "") + "\n";
    return out;
}

class AgendaPeer : public testing::TestWithParam<const char*> {};

TEST_P(AgendaPeer, SameOccurrencesOverAYear) {
    const char* tz = GetParam();
    TempDir home;
    RunOptions opts;
    // The same options go to the imports, the agenda and the peer, so local times are worked out
    // in one zone on both sides.
    opts.env["TZ"] = tz;
    std::vector<std::string> peer{"/usr/bin/python3", kPeer.string(), kFirstDay, kDays};
    for (const char* name : kFiles) {
        auto r = run_pellor(home, {"import", (kAgendaData / name).string()}, opts);
        ASSERT_EQ(r.status, 0) << r.err;
        // The peer gets the paths of the very files that were imported, after the first day and
        // the day count.
        peer.push_back((kAgendaData / name).string());
    }
    auto ours = run_pellor(home, {"agenda", "--json", "--from", kFirstDay, "--days", kDays}, opts);
    ASSERT_EQ(ours.status, 0) << ours.err;
    auto theirs = run_program(peer, opts);
    ASSERT_EQ(theirs.status, 0) << theirs.err;

    std::multiset<Row> a = rows(json::parse(ours.out)), b = rows(json::parse(theirs.out));
    // Two empty or nearly empty lists would agree with each other, so a least size is required
    // first.
    EXPECT_GT(a.size(), 200u);
    std::multiset<Row> only_ours, only_theirs;
    // set_difference needs sorted ranges, which a multiset gives. It also counts repeats: a row
    // held twice in a and once in b leaves one copy in only_ours.
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(only_ours, only_ours.end()));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::inserter(only_theirs, only_theirs.end()));
    EXPECT_TRUE(only_ours.empty() && only_theirs.empty()) << "only in the agenda:\n"
                                                          << describe(only_ours) << "only in the peer:\n"
                                                          << describe(only_theirs);
}

// Test names may hold only letters, digits and underscores, so "America/New_York" becomes
// "America_New_York".
INSTANTIATE_TEST_SUITE_P(Zones, AgendaPeer, testing::Values("America/New_York", "Asia/Kolkata"), [](const auto& info) {
    std::string name = info.param;
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
});

}  // namespace
