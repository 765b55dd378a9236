#include "reminders/occurrence_reminders.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "calendar/occurrences.hpp"

namespace pellor {

namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Offsets beyond this are taken as this far: the windows stay within the
// instants an expansion can handle.
constexpr int64_t kOffsetLimit = 5 * 366 * 24 * 60;
// How long a delivery record outlives the occurrence's own end and grace:
// room for an all-day occurrence, whose RECURRENCE-ID is midnight in the
// series' zone and its start midnight in ours.
constexpr auto kRecordSlack = std::chrono::hours(48);

minutes offset_of(const ReminderRecord& r) {
    return minutes(std::clamp(r.minutes_before, -kOffsetLimit, kOffsetLimit));
}

// The due queries of single events compare in whole seconds; so do these.
Instant to_second(Instant t) { return std::chrono::floor<seconds>(t); }

class Scan {
public:
    // QUIET: the calendars whose events get no start reminder of their own.
    Scan(EventStore& store, Instant now, std::unordered_set<int64_t> quiet)
        : store_(store), second_(to_second(now)), quiet_(std::move(quiet)) {}

    Status group(const SeriesGroup& g) {
        const CalendarEvent& series = g.series;
        auto [low, high] = offset_span(g);
        // Every occurrence that may be due: started within the grace of its
        // reminder's time, or still running.
        const Instant from = std::min(second_ - seconds(1), second_ - kReminderGrace + low);
        const Instant to = second_ + std::max(high, minutes(0)) + seconds(1);
        Expansion x = expand_occurrences(series, from, to, g.moved);
        for (const Occurrence& o : x.occurrences) {
            const CalendarEvent& row = o.moved ? *o.moved : series;
            // A moved instance has one occurrence; one that changes those
            // after it has many, as a series does.
            if (auto r = occurrence(row, o, o.moved && !o.following ? nullptr : &row); !r) return r;
        }
        note_next(g);
        return {};
    }

    SeriesReminders take() {
        std::stable_sort(out_.due.begin(), out_.due.end(), [](const PendingReminder& a, const PendingReminder& b) {
            return a.event.start_utc < b.event.start_utc;
        });
        return std::move(out_);
    }

private:
    std::pair<minutes, minutes> offset_span(const SeriesGroup& g) {
        minutes low{0}, high{0};
        auto take = [&](const CalendarEvent& e) {
            for (const auto& r : e.reminders) {
                low = std::min(low, offset_of(r));
                high = std::max(high, offset_of(r));
            }
        };
        take(g.series);
        for (const auto& m : g.moved) take(m);
        return {low, high};
    }

    Status occurrence(const CalendarEvent& row, const Occurrence& o, const CalendarEvent* series) {
        const std::vector<ReminderRecord>* reminders = &row.reminders;
        if (auto it = added_.find(*row.id); it != added_.end()) reminders = &it->second;
        if (reminders->empty()) {
            if (quiet_.contains(row.calendar_id)) return {};
            auto added = start_reminder(row, o);
            if (!added) return fail(added.error());
            if (!*added) return {};
            reminders = *added;
        }
        for (const ReminderRecord& r : *reminders) {
            if (!r.id || !due(o, offset_of(r))) continue;
            auto done = store_.delivered(*r.id, o.recurrence_id);
            if (!done) return fail(done.error());
            if (*done) continue;
            PendingReminder p{r, row, o.recurrence_id, std::nullopt};
            p.event.start_utc = o.start;
            p.event.end_utc = o.end;
            // A moved instance has one occurrence, so one record per reminder.
            if (series) p.forget_before = forget_before(*series, offset_of(r));
            out_.due.push_back(std::move(p));
        }
        return {};
    }

    bool due(const Occurrence& o, minutes offset) const {
        const Instant remind = to_second(o.start) - offset;
        if (remind > second_) return false;
        return to_second(o.end) >= second_ || remind >= second_ - kReminderGrace;
    }

    // Before this, no occurrence can fall due again for the reminder: it has
    // ended and its time is past the grace.
    Instant forget_before(const CalendarEvent& series, minutes offset) const {
        const auto length = std::max(series.end_utc - series.start_utc, Instant::duration{0});
        const auto after_start = std::max<Instant::duration>(length, kReminderGrace - offset);
        return second_ - after_start - kRecordSlack;
    }

    // The start reminder of a row without reminders, given once one of its
    // occurrences starts; null when it is not time yet or another process
    // gave it one meanwhile (the next pass reads it).
    Result<const std::vector<ReminderRecord>*> start_reminder(const CalendarEvent& row, const Occurrence& o) {
        const Instant start = to_second(o.start);
        if (start > second_ || start < second_ - kReminderGrace) return nullptr;
        auto id = store_.add_start_reminder(*row.id);
        if (!id) return fail(id.error());
        if (!*id) return nullptr;
        out_.created++;
        auto& list = added_[*row.id];
        list.push_back(ReminderRecord{*id, row.id, 0, std::nullopt});
        return &list;
    }

    // The earliest reminder time after now: per offset, the first occurrence
    // whose reminder comes after now. Moved occurrences count with the
    // series' offsets too, which can only make the moment early.
    void note_next(const SeriesGroup& g) {
        auto offsets = [&](const CalendarEvent& e) {
            std::vector<minutes> list;
            if (added_.count(*e.id) || (e.reminders.empty() && !quiet_.contains(e.calendar_id)))
                list.push_back(minutes(0));
            for (const auto& r : e.reminders) list.push_back(offset_of(r));
            return list;
        };
        for (minutes m : offsets(g.series)) {
            Expansion first = first_occurrence_from(g.series, second_ + seconds(1) + m, g.moved);
            if (!first.occurrences.empty()) earliest(to_second(first.occurrences.front().start) - m);
        }
        for (const auto& moved : g.moved)
            for (minutes m : offsets(moved)) {
                if (Instant t = to_second(moved.start_utc) - m; t > second_) earliest(t);
                if (!changes_following(moved)) continue;
                // Its offsets apply to the later occurrences too.
                Expansion next = first_occurrence_from(g.series, second_ + seconds(1) + m, g.moved);
                if (!next.occurrences.empty()) earliest(to_second(next.occurrences.front().start) - m);
            }
    }

    void earliest(Instant t) {
        if (!out_.next || t < *out_.next) out_.next = t;
    }

    EventStore& store_;
    const Instant second_;
    const std::unordered_set<int64_t> quiet_;
    SeriesReminders out_;
    // Start reminders given during this pass, by event id.
    std::unordered_map<int64_t, std::vector<ReminderRecord>> added_;
};

}  // namespace

Result<SeriesReminders> series_reminders(EventStore& store, Instant now) {
    auto rows = store.repeating_events();
    if (!rows) return fail(rows.error());
    auto calendars = store.list_calendars();
    if (!calendars) return fail(calendars.error());
    // A subscription's series, like its single events, rings only with the
    // feed's own alarms.
    std::unordered_set<int64_t> quiet;
    for (const auto& c : *calendars)
        if (c.source == EventSource::Ics) quiet.insert(c.id);
    Scan scan(store, now, std::move(quiet));
    for (const SeriesGroup& g : group_series(std::move(*rows)))
        if (auto r = scan.group(g); !r) return fail(r.error());
    return scan.take();
}

}  // namespace pellor
