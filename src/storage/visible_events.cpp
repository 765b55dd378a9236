#include "storage/visible_events.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "calendar/occurrences.hpp"
#include "calendar/recurrence.hpp"
#include "storage/database.hpp"
#include "storage/occurrence_list.hpp"

namespace pellor {

using namespace std::chrono;

namespace {

// An event covers a stretch of time when it begins before the stretch ends
// and ends after it begins, so one that ends at midnight is not on the next
// day; an event of no length covers the stretch it begins in.
bool covers(Instant start, Instant end, Instant from, Instant to) {
    if (from >= to) return false;
    if (start == end) return start >= from && start < to;
    return start < to && end > from;
}

// Navigation can reach dates no stored instant can have: such a day begins
// at the edge of time on its side, and a day with both ends there is empty.
Instant day_start_or_edge(Date d) {
    if (auto t = local_day_start(d)) return *t;
    return sys_days{d} < sys_days{year{1970} / January / 1} ? Instant::min() : Instant::max();
}

struct DaySpan {
    Instant from;
    Instant to;  // where the next local day begins
};

DaySpan local_day(Date d) {
    Instant from = day_start_or_edge(d);
    auto next = step_days(d, 1);
    return {from, next ? std::max(from, day_start_or_edge(*next)) : Instant::max()};
}

// Consecutive local days: where each begins, and where the day after the
// last begins. Days of 23 or 25 hours are simply shorter or longer.
struct LocalDays {
    Date first;
    std::vector<Instant> starts;
    size_t count() const { return starts.size() - 1; }
};

// Every day either grid of the month shows, whichever day the week starts
// on, so that a mark on a leading or trailing cell agrees with its list too.
LocalDays grid_days(Date first) {
    // The grid's leading days for a Monday and for a Sunday start.
    int monday = weekday_from_monday(first);
    int sunday = monday == 6 ? 0 : monday + 1;
    int64_t lead = std::max(monday, sunday);
    int64_t n = lead - std::min(monday, sunday) + 42;
    LocalDays out{step_days(first, -lead).value_or(first), {}};
    out.starts.reserve(static_cast<size_t>(n) + 1);
    for (int64_t i = 0; i <= n; i++) {
        auto d = step_days(out.first, i);
        Instant t = d ? day_start_or_edge(*d) : Instant::max();
        if (!out.starts.empty()) t = std::max(t, out.starts.back());
        out.starts.push_back(t);
        if (!d) break;  // the end of the calendar
    }
    return out;
}

// The days among `days` that an event covers, as bits.
uint64_t covered_days(const LocalDays& days, Instant start, Instant end) {
    const auto& b = days.starts;
    if (start >= b.back() || end < b.front()) return 0;
    // The day the event begins in, or the first day when it began before.
    size_t k = static_cast<size_t>(std::upper_bound(b.begin(), b.end(), start) - b.begin());
    k = k == 0 ? 0 : k - 1;
    uint64_t bits = 0;
    for (size_t first = k; k < days.count() && (k == first || b[k] < end); k++)
        if (covers(start, end, b[k], b[k + 1])) bits |= uint64_t{1} << k;
    return bits;
}

// One more entry on each day of BITS.
void count_days(uint64_t bits, std::array<uint16_t, 64>& counts) {
    for (; bits; bits &= bits - 1) {
        uint16_t& c = counts[static_cast<size_t>(std::countr_zero(bits))];
        if (c < UINT16_MAX) c++;
    }
}

void insert_days(const LocalDays& days, uint64_t bits, DateSet& out) {
    out.reserve(static_cast<size_t>(std::popcount(bits)));
    for (size_t k = 0; k < days.count(); k++)
        if (bits & (uint64_t{1} << k)) out.insert(*step_days(days.first, static_cast<int64_t>(k)));
}

// ---- Days and spans -----------------------------------------------------

int64_t day_number(Date d) { return sys_days{d}.time_since_epoch().count(); }

uint64_t covered_dates(const LocalDays& days, int64_t first_day, int64_t end_day) {
    int64_t base = day_number(days.first);
    uint64_t bits = 0;
    for (int64_t d = std::max(first_day, base); d < end_day && d - base < static_cast<int64_t>(days.count()); d++)
        bits |= uint64_t{1} << (d - base);
    return bits;
}

bool on_day(bool all_day, int64_t first_day, int64_t end_day, Instant start, Instant end, const DaySpan& day,
            int64_t selected) {
    if (all_day) return first_day <= selected && selected < end_day;
    return covers(start, end, day.from, day.to);
}

// ---- The event index ---------------------------------------------------
//
// A full read of the events table costs well over a frame with tens of
// thousands of events, and navigation loads on every keypress. So the
// popup keeps the span of every event in memory and reads the table again
// only when the file has changed: SQLite bumps the change counter in the
// header of a rollback-journal database at every committed write, by any
// process. The day's few events are then read by id.

struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    uint32_t change_counter = 0;
    bool operator==(const FileKey&) const = default;
};

std::optional<FileKey> read_file_key(const std::filesystem::path& db) {
    // In WAL mode the header counter is not maintained.
    std::string wal = db.string() + "-wal";
    struct stat wst {};
    if (::stat(wal.c_str(), &wst) == 0) return std::nullopt;
    int fd = ::open(db.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    unsigned char header[100];
    bool ok = ::fstat(fd, &st) == 0 && ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    if (!ok) return std::nullopt;
    FileKey key;
    key.dev = st.st_dev;
    key.ino = st.st_ino;
    key.size = st.st_size;
    key.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    key.change_counter = (uint32_t{header[24]} << 24) | (uint32_t{header[25]} << 16) | (uint32_t{header[26]} << 8) |
                         uint32_t{header[27]};
    return key;
}

// The purge compares timestamps through SQL's datetime(), whole seconds.
int64_t whole_seconds(Instant t) { return floor<seconds>(t).time_since_epoch().count(); }

// The dates an all-day row covers, read in the zone its instants were made
// in, so that it shows on the same dates wherever the popup runs.
std::pair<int64_t, int64_t> all_day_dates(const CalendarEvent& e) {
    const Zone& zone = series_zone(e);
    auto day_of = [&](Instant t) {
        int64_t s = whole_seconds(t);
        s += zone.utc_offset(s);
        return s / 86400 - (s % 86400 < 0);
    };
    int64_t first = day_of(e.start_utc);
    return {first, std::max(first + 1, day_of(e.end_utc))};
}

// Thousands of these stay resident all day, so the flags share a word with a
// date: any instant's date is within 300,000 years of 1970, which 30 bits
// hold many times over.
struct EventSpan {
    int64_t id;
    Instant start;
    Instant end;
    int32_t first_day : 30 = 0;  // all-day rows: dates, the end exclusive
    uint32_t purgeable : 1 = 0;  // local and not recurring: removed once it has ended
    uint32_t all_day : 1 = 0;
    int32_t end_day = 0;
};
static_assert(sizeof(EventSpan) == 32);

using RepeatingRow = EventStore::RepeatingRow;

// A text of the kept rows: where it lies in their one block of text.
struct TextRef {
    uint32_t at = 0;
    uint32_t size = 0;
};

// A series or moved-instance row as the index keeps it: what expansion and
// the day's list need, with its texts in a block shared by every row. Rows
// kept as read would hold their strings where the read allocated them,
// among its short-lived buffers; the holes those leave (a megabyte with
// 1,400 series) would stay resident for as long as the popup runs.
struct KeptRow {
    int64_t id;
    int64_t calendar_id;
    Instant start_utc, end_utc;
    TextRef uid, title, timezone, rrule;
    uint32_t first_property, properties;  // into KeptRows::properties
    bool has_timezone, has_rrule;
    bool all_day;
    EventSource source;
};

// A series is the row at `first`, its moved instances the `moved` rows after.
struct KeptGroup {
    uint32_t first;
    uint32_t moved;
};

struct KeptRows {
    std::vector<KeptGroup> groups;
    std::vector<KeptRow> rows;
    std::vector<TextRef> properties;  // the rows' raw recurrence properties
    std::string text;

    std::string_view view(TextRef t) const { return std::string_view(text).substr(t.at, t.size); }
};

// Sized exactly before anything is copied, so that each part is one block.
// Null when the texts outgrow 32-bit offsets.
std::optional<KeptRows> keep_rows(const std::vector<RowGroup<RepeatingRow>>& groups) {
    size_t rows = 0, properties = 0, text = 0;
    auto count = [&](const RepeatingRow& r) {
        rows++;
        text += r.uid.size() + r.title.size() + (r.timezone ? r.timezone->size() : 0) +
                (r.recurrence.rrule ? r.recurrence.rrule->size() : 0);
        properties += r.recurrence.raw_properties.size();
        for (const auto& p : r.recurrence.raw_properties) text += p.size();
    };
    for (const auto& g : groups) {
        count(g.series);
        for (const auto& m : g.moved) count(m);
    }
    constexpr size_t kMax = std::numeric_limits<uint32_t>::max();
    if (text > kMax || rows > kMax || properties > kMax) return std::nullopt;
    KeptRows kept;
    kept.groups.reserve(groups.size());
    kept.rows.reserve(rows);
    kept.properties.reserve(properties);
    kept.text.reserve(text);
    auto add_text = [&](std::string_view t) {
        TextRef ref{static_cast<uint32_t>(kept.text.size()), static_cast<uint32_t>(t.size())};
        kept.text.append(t);
        return ref;
    };
    auto add = [&](const RepeatingRow& r) {
        KeptRow k{};
        k.id = r.id;
        k.calendar_id = r.calendar_id;
        k.start_utc = r.start_utc;
        k.end_utc = r.end_utc;
        k.uid = add_text(r.uid);
        k.title = add_text(r.title);
        k.has_timezone = r.timezone.has_value();
        k.timezone = add_text(r.timezone ? std::string_view(*r.timezone) : std::string_view());
        k.has_rrule = r.recurrence.rrule.has_value();
        k.rrule = add_text(r.recurrence.rrule ? std::string_view(*r.recurrence.rrule) : std::string_view());
        k.first_property = static_cast<uint32_t>(kept.properties.size());
        k.properties = static_cast<uint32_t>(r.recurrence.raw_properties.size());
        for (const auto& p : r.recurrence.raw_properties) kept.properties.push_back(add_text(p));
        k.all_day = r.all_day;
        k.source = r.source;
        kept.rows.push_back(k);
    };
    for (const auto& g : groups) {
        kept.groups.push_back({static_cast<uint32_t>(kept.rows.size()), static_cast<uint32_t>(g.moved.size())});
        add(g.series);
        for (const auto& m : g.moved) add(m);
    }
    return kept;
}

// One occurrence of a group, kept small: navigation reuses these.
struct GroupOccurrence {
    uint32_t row;  // the series or one of its moved instances, in KeptRows::rows
    Instant start, end;
    Instant recurrence_id;
    int32_t first_day, end_day;
    bool all_day;
};

// The occurrences of every group over one grid's days.
struct GridExpansion {
    Instant from, to;
    std::vector<GroupOccurrence> occurrences;
};

struct EventIndex {
    std::filesystem::path db;
    FileKey key;
    std::vector<EventSpan> spans;  // rows without recurrence
    // Series with their moved instances, only what their expansion needs
    // (a whole row is several times the size); the grids refer to their rows.
    KeptRows series;
    // The last few grids, so that going back and forth a month reuses them.
    std::deque<GridExpansion> grids;
};

constexpr size_t kKeptGrids = 4;

std::mutex index_mutex;
std::optional<EventIndex> cached_index;

void add_span(std::vector<EventSpan>& spans, const CalendarEvent& e, bool purgeable) {
    EventSpan span{*e.id, e.start_utc, e.end_utc};
    span.purgeable = purgeable ? 1 : 0;
    if (e.all_day) {
        span.all_day = 1;
        auto [first, end] = all_day_dates(e);
        span.first_day = static_cast<int32_t>(first);
        span.end_day = static_cast<int32_t>(end);
    }
    spans.push_back(span);
}

// Spans of the rows without recurrence, and the series grouped. Null when
// the series' texts are too large to keep.
std::optional<EventIndex> index_of_scan(EventStore::EventScan scan) {
    auto series = keep_rows(group_rows(scan.repeating));
    if (!series) return std::nullopt;
    EventIndex index{{}, {}, {}, std::move(*series), {}};
    index.spans.reserve(scan.spans.size());
    CalendarEvent row;
    for (auto& s : scan.spans) {
        row.id = s.id;
        row.start_utc = s.start_utc;
        row.end_utc = s.end_utc;
        row.all_day = s.all_day;
        row.timezone = std::move(s.timezone);
        row.source = s.source;
        add_span(index.spans, row, row.source == EventSource::Local);
    }
    return index;
}

// False when a row holds a timestamp this program would not read; the
// caller then uses the database directly, which treats it as the store does.
bool build_index(EventStore& store, const std::filesystem::path& db) {
    cached_index.reset();
    // The key is read first: a write that lands during the read makes the
    // next load see a newer key and read again.
    auto key = read_file_key(db);
    if (!key) return false;
    auto scan = store.scan_events();
    if (!scan) return false;
    auto index = index_of_scan(std::move(*scan));
    if (!index) return false;
    index->db = db;
    index->key = *key;
    cached_index = std::move(index);
    return true;
}

bool has_ended_local_events(const EventIndex& index, Instant now) {
    int64_t cutoff = whole_seconds(now - seconds(600));
    return std::any_of(index.spans.begin(), index.spans.end(),
                       [&](const EventSpan& s) { return s.purgeable && whole_seconds(s.end) <= cutoff; });
}

// The index for the database as it is now, with ended local events purged;
// null when it cannot be had.
EventIndex* current_index(EventStore& store, const std::filesystem::path& db, Instant now) {
    auto key = read_file_key(db);
    if (!key) {
        cached_index.reset();
        return nullptr;
    }
    if (!cached_index || cached_index->db != db || cached_index->key != *key) {
        if (!build_index(store, db)) return nullptr;
    }
    if (has_ended_local_events(*cached_index, now)) {
        (void)store.purge_ended_local_events(now);
        // Whoever removed them (we or another process), the file changed.
        if (read_file_key(db) != cached_index->key && !build_index(store, db)) return nullptr;
    }
    return &*cached_index;
}

// The expander takes events: the rows are written into the same few,
// whose strings keep their buffers from one group to the next.
struct ExpansionRows {
    CalendarEvent series;
    std::vector<CalendarEvent> moved;
};

void assign(std::optional<std::string>& to, bool present, std::string_view text) {
    if (!present)
        to.reset();
    else if (to)
        to->assign(text);
    else
        to.emplace(text);
}

void fill_row(CalendarEvent& e, const KeptRows& kept, uint32_t at) {
    const KeptRow& r = kept.rows[at];
    e.id = r.id;
    e.uid.assign(kept.view(r.uid));
    e.calendar_id = r.calendar_id;
    e.title.assign(kept.view(r.title));
    e.start_utc = r.start_utc;
    e.end_utc = r.end_utc;
    e.all_day = r.all_day;
    e.source = r.source;
    assign(e.timezone, r.has_timezone, kept.view(r.timezone));
    assign(e.recurrence.rrule, r.has_rrule, kept.view(r.rrule));
    auto& raw = e.recurrence.raw_properties;
    raw.resize(r.properties);
    for (uint32_t i = 0; i < r.properties; i++) raw[i].assign(kept.view(kept.properties[r.first_property + i]));
}

void expand_group(const EventIndex& index, uint32_t g, GridExpansion& grid, ExpansionRows& rows) {
    const KeptRows& kept = index.series;
    const KeptGroup& group = kept.groups[g];
    fill_row(rows.series, kept, group.first);
    if (rows.moved.size() < group.moved) rows.moved.resize(group.moved);
    for (uint32_t i = 0; i < group.moved; i++) fill_row(rows.moved[i], kept, group.first + 1 + i);
    std::span<const CalendarEvent> moved(rows.moved.data(), group.moved);
    Expansion x = expand_occurrences(rows.series, grid.from, grid.to, moved);
    if (x.cut) note_expansion_cut(rows.series);
    for (const auto& o : x.occurrences) {
        uint32_t row = group.first + (o.moved ? 1 + static_cast<uint32_t>(o.moved - moved.data()) : 0);
        grid.occurrences.push_back({row, o.start, o.end, o.recurrence_id, static_cast<int32_t>(day_number(o.first_day)),
                                    static_cast<int32_t>(day_number(o.end_day)), o.all_day});
    }
}

const GridExpansion& grid_expansion(EventIndex& index, const LocalDays& days) {
    Instant from = days.starts.front(), to = days.starts.back();
    for (const auto& g : index.grids)
        if (g.from == from && g.to == to) return g;
    if (index.grids.size() >= kKeptGrids) index.grids.pop_back();
    index.grids.push_front({from, to, {}});
    GridExpansion& grid = index.grids.front();
    ExpansionRows rows;
    for (uint32_t g = 0; g < index.series.groups.size(); g++) expand_group(index, g, grid, rows);
    return grid;
}

// The day's single events whole, by id. Should one of them not read, the
// others are read one by one, so that it alone is missing.
std::unordered_map<int64_t, CalendarEvent> read_rows(EventStore& store, const std::vector<int64_t>& ids) {
    std::unordered_map<int64_t, CalendarEvent> rows;
    rows.reserve(ids.size());
    if (auto all = store.get_events(ids)) {
        for (auto& e : *all) rows.emplace(*e.id, std::move(e));
        return rows;
    }
    for (int64_t id : ids)
        if (auto e = store.get_event(id); e && *e) rows.emplace(id, std::move(**e));
    return rows;
}

VisibleEvents load_from_index(EventStore& store, EventIndex& index, Date selected, const DaySpan& day,
                              const LocalDays& days) {
    VisibleEvents out;
    int64_t selected_day = day_number(selected);
    uint64_t marked = 0;
    std::array<uint16_t, 64> counts{};
    std::vector<const EventSpan*> day_spans;
    for (const auto& s : index.spans) {
        if (on_day(s.all_day, s.first_day, s.end_day, s.start, s.end, day, selected_day)) day_spans.push_back(&s);
        uint64_t bits = s.all_day ? covered_dates(days, s.first_day, s.end_day) : covered_days(days, s.start, s.end);
        marked |= bits;
        count_days(bits, counts);
    }
    std::vector<const GroupOccurrence*> day_occurrences;
    for (const auto& o : grid_expansion(index, days).occurrences) {
        if (on_day(o.all_day, o.first_day, o.end_day, o.start, o.end, day, selected_day)) day_occurrences.push_back(&o);
        uint64_t bits = o.all_day ? covered_dates(days, o.first_day, o.end_day) : covered_days(days, o.start, o.end);
        marked |= bits;
        count_days(bits, counts);
    }
    std::vector<int64_t> ids;
    ids.reserve(day_spans.size());
    for (const EventSpan* s : day_spans) ids.push_back(s->id);
    auto rows = read_rows(store, ids);
    std::vector<std::pair<CalendarEvent, std::optional<Instant>>> shown;
    shown.reserve(day_spans.size() + day_occurrences.size());
    for (const EventSpan* s : day_spans)
        if (auto it = rows.find(s->id); it != rows.end()) shown.emplace_back(std::move(it->second), std::nullopt);
    // A busy day lists a hundred occurrences and more: read again, they
    // would cost more than the rest of the load.
    for (const GroupOccurrence* o : day_occurrences) {
        CalendarEvent row;
        fill_row(row, index.series, o->row);
        row.start_utc = o->start;
        row.end_utc = o->end;
        shown.emplace_back(std::move(row), o->recurrence_id);
    }
    // The store's order: all-day first, then by start text, then by title.
    // Each start is written out once, not at every comparison.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(shown.size());
    for (size_t i = 0; i < shown.size(); i++) keys.emplace_back(format_timestamp(shown[i].first.start_utc), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
        const CalendarEvent &a = shown[x.second].first, &b = shown[y.second].first;
        if (a.all_day != b.all_day) return a.all_day;
        if (x.first != y.first) return x.first < y.first;
        return a.title < b.title;
    });
    out.day_events.reserve(shown.size());
    out.day_occurrences.reserve(shown.size());
    for (const auto& key : keys) {
        out.day_events.push_back(std::move(shown[key.second].first));
        out.day_occurrences.push_back(shown[key.second].second);
    }
    insert_days(days, marked, out.event_days);
    for (size_t k = 0; k < days.count(); k++)
        if (counts[k]) out.event_counts.emplace(*step_days(days.first, static_cast<int64_t>(k)), counts[k]);
    return out;
}

// Straight from the store: the rows in the grid's range and the series, as
// a small index of their own that is not kept. Used when the kept index
// cannot be, and for the popup's first month, which must not wait for a
// read of every event.
VisibleEvents load_directly(EventStore& store, Date selected, const DaySpan& day, const LocalDays& days) {
    // Only what the index needs of each row: the day's single events are
    // read again whole, by id.
    if (auto scan = store.scan_events(std::pair{days.starts.front(), days.starts.back()})) {
        if (auto window = index_of_scan(std::move(*scan))) return load_from_index(store, *window, selected, day, days);
    }
    // A row elsewhere in the month cannot be read: the marks are lost as a
    // whole, but the day still lists what the store gives for that day.
    VisibleEvents out;
    if (auto scan = store.scan_events(std::pair{day.from, day.to})) {
        if (auto of_day = index_of_scan(std::move(*scan))) {
            out = load_from_index(store, *of_day, selected, day, days);
            out.event_days.clear();
            out.event_counts.clear();
        }
    }
    return out;
}

// ---- The popup's own writes -------------------------------------------
//
// After a save or a delete in the popup, the index takes in the row that
// changed instead of reading every event again, provided that write was the
// only one since the index was read. A row without recurrence is one span
// to replace; a series or a moved instance has the index read again in one
// scan (the table must be scanned to find the rows with recurrence data
// anyway), and the grids expanded anew.

bool take_in_row(EventStore& store, EventIndex& index, int64_t id) {
    bool was_group_row =
        std::any_of(index.series.rows.begin(), index.series.rows.end(), [&](const KeptRow& r) { return r.id == id; });
    auto row = store.get_event(id);
    if (!row) return false;
    bool is_group_row = *row && !(*row)->recurrence.is_empty();
    if (was_group_row || is_group_row) {
        auto scan = store.scan_events();
        if (!scan) return false;
        auto fresh = index_of_scan(std::move(*scan));
        if (!fresh) return false;
        index.spans = std::move(fresh->spans);
        index.series = std::move(fresh->series);
        index.grids.clear();
        return true;
    }
    std::erase_if(index.spans, [&](const EventSpan& s) { return s.id == id; });
    if (*row) add_span(index.spans, **row, (*row)->source == EventSource::Local);
    return true;
}

}  // namespace

VisibleEvents load_visible_events(const std::filesystem::path& database_file, Date selected, Date month) {
    return load_visible_events(database_file, selected, month, now_utc());
}

VisibleEvents load_visible_events(const std::filesystem::path& database_file, Date selected, Date month, Instant now) {
    auto store = EventStore::open_mapped(database_file);
    if (!store) return {};
    Date first = first_of_month(month);
    if (!first.ok()) broken_invariant("valid first day");
    // Local days, in the zone in force now.
    DaySpan day = local_day(selected);
    LocalDays days = grid_days(first);

    VisibleEvents out;
    {
        std::lock_guard lock(index_mutex);
        if (EventIndex* index = current_index(*store, database_file, now)) {
            out = load_from_index(*store, *index, selected, day, days);
        } else {
            // A failed purge leaves ended events listed; the read still goes on.
            (void)store->purge_ended_local_events(now);
            out = load_directly(*store, selected, day, days);
        }
    }
    out.calendars = store->list_calendars().value_or(std::vector<CalendarRecord>{});
    return out;
}

PreloadedEvents preload_today(const std::filesystem::path& database_file) {
    Date today = local_today();
    Date month = first_of_month(today);
    // Straight from the store: building the index reads every event, which
    // the first frame should not wait for (it is built once that is out).
    auto store = EventStore::open_mapped(database_file);
    if (!store) return {today, month, {}};
    // No purge here: the start of every process has just done it.
    VisibleEvents events = load_directly(*store, today, local_day(today), grid_days(month));
    events.calendars = store->list_calendars().value_or(std::vector<CalendarRecord>{});
    return {today, month, std::move(events)};
}

std::optional<uint32_t> visible_events_write_mark(const std::filesystem::path& database_file) {
    auto key = read_file_key(database_file);
    if (!key) return std::nullopt;
    return key->change_counter;
}

void visible_events_row_written(const std::filesystem::path& database_file, std::optional<uint32_t> mark, int64_t id) {
    std::lock_guard lock(index_mutex);
    if (!mark || !cached_index || cached_index->db != database_file || cached_index->key.change_counter != *mark)
        return;
    auto key = read_file_key(database_file);
    // Another write besides ours: the next load reads everything again.
    if (!key || key->change_counter != *mark + 1 || key->dev != cached_index->key.dev ||
        key->ino != cached_index->key.ino)
        return;
    auto store = EventStore::open(database_file);
    if (!store || !take_in_row(*store, *cached_index, id)) {
        cached_index.reset();
        return;
    }
    cached_index->key = *key;
}

void warm_visible_events(const std::filesystem::path& database_file) {
    auto store = EventStore::open_mapped(database_file);
    if (!store) return;
    std::lock_guard lock(index_mutex);
    (void)current_index(*store, database_file, now_utc());
}

}  // namespace pellor
