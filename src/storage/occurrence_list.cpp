/*
 * Turns stored event rows into the sorted list of occurrences in a time window. list_occurrences
 * reads the rows and filters them by calendar, then hands them to occurrences_of, which groups
 * each series with its moved instances, expands it and sorts the result.
 */
#include "storage/occurrence_list.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>

#include "support/logging.hpp"

namespace pellor {

namespace {}  // namespace

// A rule that hits a cap would hit it again at every load: say so once per
// series and process.
void note_expansion_cut(const CalendarEvent& series) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> told;
    // Guards the set, which all threads share.
    std::lock_guard lock(mutex);
    if (!told.insert(series.uid).second) return;
    logger_for("pellor_calendar::calendar::occurrences")
        ->warn("the repeat rule of event {} gives too many occurrences; only the first ones are shown", series.uid);
}

namespace {

ListedOccurrence listed(const CalendarEvent& row, const Occurrence& o, bool repeats) {
    ListedOccurrence out{row, std::nullopt, o.first_day, o.end_day};
    out.event.start_utc = o.start;
    out.event.end_utc = o.end;
    // A series occurrence moved from 8 June 10:00 to 9 June 10:00 has 9 June in start_utc and 8
    // June here.
    if (repeats) out.recurrence_id = o.recurrence_id;
    return out;
}

}  // namespace

bool listed_before(const ListedOccurrence& a, const ListedOccurrence& b) {
    // When just one of the two is all-day, a comes first exactly if it is that one.
    if (a.event.all_day != b.event.all_day) return a.event.all_day;
    if (a.event.start_utc != b.event.start_utc) return a.event.start_utc < b.event.start_utc;
    return a.event.title < b.event.title;
}

std::vector<ListedOccurrence> occurrences_of(std::vector<CalendarEvent> events, Instant from, Instant to,
                                             const Zone* viewer_zone) {
    ExpandOptions options;
    options.viewer_zone = viewer_zone;
    std::vector<ListedOccurrence> out;
    for (const auto& g : group_series(std::move(events))) {
        bool repeats = !g.series.recurrence.is_empty();
        Expansion x = expand_occurrences(g.series, from, to, g.moved, options);
        if (x.cut) note_expansion_cut(g.series);
        // A moved instance supplies its own row, title included, and counts as repeating even when
        // its group's series has no rule.
        for (const auto& o : x.occurrences) out.push_back(listed(o.moved ? *o.moved : g.series, o, repeats || o.moved));
    }
    // Stable, so occurrences equal in all three keys stay in expansion order.
    std::stable_sort(out.begin(), out.end(), listed_before);
    return out;
}

Result<std::vector<ListedOccurrence>> list_occurrences(EventStore& store, Instant from, Instant to,
                                                       const OccurrenceQuery& query) {
    auto events = store.events_for_window(from, to);
    if (!events) return fail(events.error());
    if (query.enabled_calendars_only) {
        auto calendars = store.list_calendars();
        if (!calendars) return fail(calendars.error());
        std::unordered_set<int64_t> enabled;
        for (const auto& c : *calendars)
            if (c.enabled) enabled.insert(c.id);
        // Done before expansion, so no series of a disabled calendar is expanded. Events of a
        // calendar not in the list go too.
        std::erase_if(*events, [&](const CalendarEvent& e) { return !enabled.count(e.calendar_id); });
    }
    return occurrences_of(std::move(*events), from, to, query.viewer_zone);
}

}  // namespace pellor
