#pragma once
// The occurrences of one event over a window of time: its RRULE, RDATEs and
// EXDATEs, with its moved instances in place of the occurrences they move.
// Rules are expanded in the series' own wall-clock time and each occurrence
// becomes an instant last, so a 09:30 meeting stays at 09:30 on both sides
// of a daylight-saving change. All-day series are runs of dates.
//
// Work per call is bounded: an expansion jumps to the window instead of
// walking from the first occurrence, and caps both the occurrences it
// yields and the periods it searches, saying when a cap cut it short.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "calendar/event.hpp"
#include "calendar/time.hpp"
#include "calendar/zones.hpp"
#include "support/error.hpp"

namespace pellor {

struct Occurrence {
    Instant start{};  // UTC
    Instant end{};
    // The start the series gives this occurrence (its RECURRENCE-ID), in
    // the store's form: for an all-day series, midnight in the series' zone.
    Instant recurrence_id{};
    bool all_day = false;
    // All-day occurrences: the first date and the day after the last. Their
    // start and end are these dates' midnights in the viewer's zone.
    Date first_day{};
    Date end_day{};
    // The moved-instance row shown here instead of the series, if any.
    const CalendarEvent* moved = nullptr;
    // `moved` is not this occurrence's own: it moved an earlier one with
    // RANGE=THISANDFUTURE, which shifts this one as it shifted its own and
    // gives it its text and reminders.
    bool following = false;
};

struct Expansion {
    std::vector<Occurrence> occurrences;  // by start, then end
    // A cap stopped the search: the occurrences are the earliest ones only.
    bool cut = false;
    // The rule could not be read, so only the first occurrence is given.
    std::optional<AppError> rule_error;
};

struct ExpandOptions {
    // Wall-clock zone of the series; nullptr: `series_zone` of the event.
    const Zone* zone = nullptr;
    // Zone whose dates the window covers for all-day series, and whose
    // midnights their occurrences start at; nullptr: the local zone.
    const Zone* viewer_zone = nullptr;
    size_t max_occurrences = 1000;
    // Periods of the rule's frequency searched in a row without finding an
    // occurrence, and periods walked in all (COUNT rules count from the start).
    int64_t max_empty_periods = 20000;
    int64_t max_periods = 400000;
};

// The zone a series repeats in: its named zone, else the local zone
// (floating and all-day events). A local event marked 'UTC' was written by
// the popup on local times, so it reads in the local zone as well.
const Zone& series_zone(const CalendarEvent& e);

// A moved instance is a row of its own whose uid carries the RECURRENCE-ID
// of the occurrence it replaces: the series UID, this key, then the value.
inline constexpr std::string_view kMovedInstanceKey = "#RECURRENCE-ID=";
bool is_moved_instance(const CalendarEvent& e);
// A moved instance whose RECURRENCE-ID has RANGE=THISANDFUTURE: it changes
// every later occurrence of its series as well.
bool changes_following(const CalendarEvent& moved);
// The occurrence of `series` a moved instance stands for, in the form of
// Occurrence::recurrence_id.
std::optional<Instant> moved_instance_id(const CalendarEvent& moved, const CalendarEvent& series);
// The uid of the series a row belongs to (itself for a series).
std::string_view series_uid(std::string_view uid);
// The RECURRENCE-ID entry of a moved instance ("RECURRENCE-ID;...:value").
std::optional<std::string> recurrence_id_entry(const CalendarEvent& moved);

// A series with its moved instances; a moved instance whose series is not
// among the rows stands alone, as its own series. A row is an event or
// anything else with its `uid`.
template <typename Row>
struct RowGroup {
    Row series;
    std::vector<Row> moved;
};
using SeriesGroup = RowGroup<CalendarEvent>;

// Takes the rows' contents; the container is left with moved-from rows.
template <typename Rows>
auto group_rows(Rows& rows) {
    using Row = typename Rows::value_type;
    std::vector<RowGroup<Row>> groups;
    groups.reserve(rows.size());
    // The keys view the uids of the groups' own rows, which stay in place:
    // the groups never outgrow what was reserved.
    std::unordered_map<std::string_view, size_t> by_uid;
    by_uid.reserve(rows.size());
    std::vector<Row> moved;
    for (auto& e : rows) {
        if (e.uid.find(kMovedInstanceKey) != std::string::npos) {
            moved.push_back(std::move(e));
        } else if (!by_uid.contains(e.uid)) {
            groups.push_back({std::move(e), {}});
            by_uid.emplace(groups.back().series.uid, groups.size() - 1);
        }
    }
    for (auto& m : moved) {
        if (auto it = by_uid.find(series_uid(m.uid)); it != by_uid.end())
            groups[it->second].moved.push_back(std::move(m));
        else
            groups.push_back({std::move(m), {}});
    }
    return groups;
}
std::vector<SeriesGroup> group_series(std::vector<CalendarEvent> rows);
std::vector<SeriesGroup> group_series(std::deque<CalendarEvent> rows);

// Every occurrence overlapping [from, to): a zero-length one when its start
// lies in it. An event without recurrence has its own span as its only
// occurrence. `moved` are the series' moved-instance rows (others are
// ignored): each hides the occurrence it moves and shows in its place when
// it overlaps the window itself.
Expansion expand_occurrences(const CalendarEvent& series, Instant from, Instant to,
                             std::span<const CalendarEvent> moved = {}, const ExpandOptions& options = {});

// The first occurrence that starts at or after t (none when the series has
// ended), searched in growing windows up to the end of year 9999.
Expansion first_occurrence_from(const CalendarEvent& series, Instant t, std::span<const CalendarEvent> moved = {},
                                const ExpandOptions& options = {});

// Whether an EXDATE or RECURRENCE-ID entry ("NAME;PARAMS:v1,v2,...") names
// the occurrence. A value with a zone or Z matches its instant; a date
// matches the occurrence's day. In an all-day series every value names a
// date: as written for a date, a floating time or one with a TZID, in the
// series' zone for a UTC time (the store keeps converted floating values so).
bool entry_matches(std::string_view entry, const Occurrence& occurrence, const Zone& zone);

}  // namespace pellor
