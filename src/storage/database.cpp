#include "storage/database.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <unordered_map>

#include "config/paths.hpp"
#include "storage/event_rows.hpp"

namespace pellor {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// What the service delivered for each occurrence of a series. Added to
// version-1 files as they are opened; older builds never read it.
constexpr const char* kDeliveriesTable =
    "CREATE TABLE IF NOT EXISTS reminder_deliveries ("
    " reminder_id INTEGER NOT NULL REFERENCES reminders(id) ON DELETE CASCADE,"
    " occurrence_start TEXT NOT NULL,"
    " delivered_at TEXT NOT NULL,"
    " PRIMARY KEY(reminder_id, occurrence_start))";

// What a remote calendar's sync remembers between runs (account_id is none
// for a subscription), and what the server holds of it: one resource is one
// UID with its moved instances. Added like the deliveries table.
constexpr const char* kSyncCalendarsTable =
    "CREATE TABLE IF NOT EXISTS sync_calendars ("
    " calendar_id INTEGER PRIMARY KEY REFERENCES calendars(id) ON DELETE CASCADE,"
    " account_id INTEGER,"
    " sync_token TEXT,"
    " ctag TEXT,"
    " http_etag TEXT,"
    " http_last_modified TEXT,"
    " last_sync_at TEXT,"
    " last_error TEXT,"
    " failures INTEGER NOT NULL DEFAULT 0,"
    " retry_at TEXT)";
constexpr const char* kRemoteObjectsTable =
    "CREATE TABLE IF NOT EXISTS remote_objects ("
    " calendar_id INTEGER NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,"
    " href TEXT NOT NULL,"
    " etag TEXT,"
    " uid TEXT,"
    " PRIMARY KEY(calendar_id, href))";

// The rows changed here and not yet sent to a server, which the service asks
// for at every tick: without it that question read every event of the file.
// Only dirty rows are in it, so it costs nothing to keep; older builds keep
// it up to date without knowing of it.
constexpr const char* kUnsentIndex = "CREATE INDEX IF NOT EXISTS events_unsent ON events(calendar_id) WHERE dirty = 1";

// What a version-1 file may lack, created together on open.
constexpr const char* kAddedTables[] = {kDeliveriesTable, kSyncCalendarsTable, kRemoteObjectsTable, kUnsentIndex};

const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS calendars ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL,"
    " source TEXT NOT NULL,"
    " remote_url TEXT,"
    " color TEXT,"
    " enabled INTEGER NOT NULL DEFAULT 1,"
    " created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    " updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)",
    "CREATE TABLE IF NOT EXISTS events ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " uid TEXT NOT NULL,"
    " calendar_id INTEGER NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,"
    " title TEXT NOT NULL,"
    " description TEXT,"
    " location TEXT,"
    " start_utc TEXT NOT NULL,"
    " end_utc TEXT NOT NULL,"
    " all_day INTEGER NOT NULL DEFAULT 0,"
    " timezone TEXT,"
    " recurrence_json TEXT NOT NULL DEFAULT '{}',"
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL,"
    " source TEXT NOT NULL,"
    " external_etag TEXT,"
    " remote_url TEXT,"
    " dirty INTEGER NOT NULL DEFAULT 0,"
    " deleted INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(calendar_id, uid))",
    "CREATE TABLE IF NOT EXISTS reminders ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " event_id INTEGER NOT NULL REFERENCES events(id) ON DELETE CASCADE,"
    " minutes_before INTEGER NOT NULL,"
    " fired_at TEXT,"
    " UNIQUE(event_id, minutes_before))",
    "CREATE TABLE IF NOT EXISTS caldav_accounts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL,"
    " server_url TEXT NOT NULL,"
    " username TEXT NOT NULL,"
    " secret_lookup TEXT NOT NULL,"
    " sync_enabled INTEGER NOT NULL DEFAULT 1,"
    " last_sync_at TEXT,"
    " last_error TEXT)",
    "CREATE TABLE IF NOT EXISTS sync_log ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " account_id INTEGER,"
    " calendar_id INTEGER,"
    " started_at TEXT NOT NULL,"
    " finished_at TEXT,"
    " status TEXT NOT NULL,"
    " message TEXT)",
    "CREATE TABLE IF NOT EXISTS app_metadata ("
    " key TEXT PRIMARY KEY,"
    " value TEXT NOT NULL)",
    kDeliveriesTable,
    kSyncCalendarsTable,
    kRemoteObjectsTable,
    kUnsentIndex,
    "INSERT OR IGNORE INTO calendars (id, name, source, color, enabled)"
    " VALUES (1, 'Local', 'local', '#62a0ea', 1)",
};

// Rows the occurrence expansion owns: series and their moved instances.
// ?9 is the stored form of no recurrence.
// The column's default '{}' (a row written by another program) holds no
// recurrence either.
#define REPEATING(e) "(" e ".recurrence_json NOT IN (?9, '{}') OR instr(" e ".uid, '#RECURRENCE-ID=') > 0)"
// Events of a calendar switched off are neither shown nor reminded.
#define CALENDAR_ON(e) "NOT EXISTS (SELECT 1 FROM calendars c WHERE c.id = " e ".calendar_id AND c.enabled = 0)"
// A subscription's events get only the reminders the feed gives them: a
// start reminder for each would make a feed of holidays ring at every
// midnight.
#define GETS_START_REMINDER(e)                              \
    "NOT EXISTS (SELECT 1 FROM calendars c WHERE c.id = " e \
    ".calendar_id"                                          \
    " AND (c.enabled = 0 OR c.source = 'ics'))"
#define RANGE_CONDITION                                                                               \
    "e.deleted = 0 AND datetime(e.start_utc) <= datetime(?2) AND datetime(e.end_utc) >= datetime(?1)" \
    " AND " CALENDAR_ON("e")

const std::string& no_recurrence_json() {
    static const std::string text = recurrence_to_json(Recurrence{});
    return text;
}

Result<Instant> timestamp_column(const sql::Statement& s, int col) {
    std::string text = s.text(col);
    auto t = parse_timestamp(text);
    if (!t) return fail(AppError::database(SQLITE_MISMATCH, "invalid timestamp in column " + std::to_string(col) +
                                                                ": " + text));
    return *t;
}

Result<CalendarEvent> map_event(const sql::Statement& s, int base) {
    CalendarEvent e;
    e.id = s.int64(base + 0);
    e.uid = s.text(base + 1);
    e.calendar_id = s.int64(base + 2);
    e.title = s.text(base + 3);
    e.description = s.opt_text(base + 4);
    e.location = s.opt_text(base + 5);
    auto start = timestamp_column(s, base + 6);
    if (!start) return fail(start.error());
    e.start_utc = *start;
    auto end = timestamp_column(s, base + 7);
    if (!end) return fail(end.error());
    e.end_utc = *end;
    e.all_day = s.int64(base + 8) != 0;
    e.timezone = s.opt_text(base + 9);
    e.recurrence = recurrence_from_json(s.text(base + 10)).value_or(Recurrence{});
    auto created = timestamp_column(s, base + 11);
    if (!created) return fail(created.error());
    e.created_at = *created;
    auto updated = timestamp_column(s, base + 12);
    if (!updated) return fail(updated.error());
    e.updated_at = *updated;
    e.source = event_source_from_text(s.text(base + 13));
    e.external_etag = s.opt_text(base + 14);
    e.remote_url = s.opt_text(base + 15);
    e.dirty = s.int64(base + 16) != 0;
    e.deleted = s.int64(base + 17) != 0;
    return e;
}

Result<ReminderRecord> map_reminder(const sql::Statement& s, int base) {
    ReminderRecord r;
    r.id = s.int64(base + 0);
    r.event_id = s.int64(base + 1);
    r.minutes_before = s.int64(base + 2);
    if (!s.is_null(base + 3)) {
        auto t = timestamp_column(s, base + 3);
        if (!t) return fail(t.error());
        r.fired_at = *t;
    }
    return r;
}

Result<std::vector<CalendarEvent>> collect_events(sql::Statement& s) {
    std::vector<CalendarEvent> out;
    for (;;) {
        auto row = s.step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto e = map_event(s, 0);
        if (!e) {
            s.reset();
            return fail(e.error());
        }
        out.push_back(std::move(*e));
    }
    return out;
}

}  // namespace

Result<CalendarEvent> read_event_row(const sql::Statement& s, int base) { return map_event(s, base); }
Result<ReminderRecord> read_reminder_row(const sql::Statement& s, int base) { return map_reminder(s, base); }

Result<EventStore> EventStore::open(const std::filesystem::path& path) {
    if (auto parent = path.parent_path(); !parent.empty()) {
        if (auto r = create_dir_all(parent); !r) return fail(r.error());
    }
    auto conn = sql::Connection::open(path.string(),
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                          SQLITE_OPEN_NOMUTEX,
                                      kBusyTimeoutMs);
    if (!conn) return fail(conn.error());
    EventStore store(std::move(*conn));
    if (auto r = store.conn_.exec("PRAGMA foreign_keys = ON"); !r) return fail(r.error());
    // A sort larger than the page cache (every event by start, for an
    // export) otherwise spills to a file under /var/tmp, written and read
    // back page by page: half the time of exporting 5,000 events.
    if (auto r = store.conn_.exec("PRAGMA temp_store = MEMORY"); !r) return fail(r.error());
    if (auto r = store.ensure_schema(); !r) return fail(r.error());
    return store;
}

Result<EventStore> EventStore::open_mapped(const std::filesystem::path& path) {
    auto store = open(path);
    if (!store) return store;
    // Larger than any calendar file; SQLite maps no more than the file holds.
    // A failure only leaves the copying reads, slower but the same.
    (void)store->conn_.exec("PRAGMA mmap_size = 1073741824");
    return store;
}

Status EventStore::ensure_schema() {
    auto version = conn_.cached("PRAGMA user_version");
    if (!version) return fail(version.error());
    auto row = (*version)->step();
    if (!row) return fail(row.error());
    int64_t v = *row ? (*version)->int64(0) : 0;
    (*version)->reset();
    if (v > 0) return ensure_added_tables(v);

    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return fail(tx.error());
    // The version stamp is written first: a transaction whose first statement
    // writes waits for a concurrent writer, while one that has only read so
    // far (CREATE TABLE IF NOT EXISTS on existing tables) would be refused at
    // once with "database is locked" when it later tries to write.
    if (auto r = conn_.exec("PRAGMA user_version = 1"); !r) return fail(r.error());
    for (const char* stmt : kSchema) {
        if (auto r = conn_.exec(stmt); !r) return fail(r.error());
    }
    return tx->commit();
}

Status EventStore::ensure_added_tables(int64_t version) {
    // One read on every open: the store is opened on every bar click.
    auto present = conn_.cached(
        "SELECT count(*) FROM sqlite_master WHERE type IN ('table', 'index')"
        " AND name IN ('reminder_deliveries', 'sync_calendars', 'remote_objects', 'events_unsent')");
    if (!present) return fail(present.error());
    auto row = (*present)->step();
    if (!row) return fail(row.error());
    const int64_t found = *row ? (*present)->int64(0) : 0;
    (*present)->reset();
    if (found == static_cast<int64_t>(std::size(kAddedTables))) return {};
    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return fail(tx.error());
    // Stamping the version it already has makes the first statement a write,
    // which waits for a concurrent writer instead of failing (see above).
    if (auto r = conn_.exec(("PRAGMA user_version = " + std::to_string(version)).c_str()); !r) return fail(r.error());
    for (const char* table : kAddedTables) {
        if (auto r = conn_.exec(table); !r) return fail(r.error());
    }
    return tx->commit();
}

Result<std::vector<CalendarEvent>> EventStore::list_events() {
    auto s = conn_.cached("SELECT " EVENT_COLUMNS " FROM events WHERE deleted = 0 ORDER BY start_utc ASC");
    if (!s) return fail(s.error());
    auto events = collect_events(**s);
    if (!events) return events;
    if (auto r = load_reminders(*events,
                                "SELECT r.id, r.event_id, r.minutes_before, r.fired_at FROM reminders r"
                                " JOIN events e ON e.id = r.event_id WHERE e.deleted = 0"
                                " ORDER BY r.event_id, r.minutes_before",
                                {}, {}, false);
        !r)
        return fail(r.error());
    return events;
}

Result<std::vector<CalendarEvent>> EventStore::events_for_window(Instant from, Instant to, bool with_reminders) {
    const std::string& no_recurrence = no_recurrence_json();
    // A series or a moved instance may show in any window, whatever its own
    // span: every row with recurrence data comes along for the expansion.
#define WINDOW_CONDITION "e.deleted = 0 AND " CALENDAR_ON("e") " AND (" REPEATING("e") " OR (" RANGE_CONDITION "))"
    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return fail(tx.error());
    auto s = conn_.cached("SELECT " EVENT_COLUMNS_E " FROM events e WHERE " WINDOW_CONDITION);
    if (!s) return fail(s.error());
    (*s)->bind(1, format_timestamp(from)).bind(2, format_timestamp(to)).bind(9, no_recurrence);
    auto events = collect_events(**s);
    if (!events) return events;
    if (!with_reminders) {
        if (auto r = tx->commit(); !r) return fail(r.error());
        return events;
    }
    if (auto r = load_reminders(*events,
                                "SELECT r.id, r.event_id, r.minutes_before, r.fired_at FROM reminders r"
                                " JOIN events e ON e.id = r.event_id WHERE " WINDOW_CONDITION
                                " ORDER BY r.event_id, r.minutes_before",
                                from, to, true, no_recurrence);
        !r)
        return fail(r.error());
#undef WINDOW_CONDITION
    if (auto r = tx->commit(); !r) return fail(r.error());
    return events;
}

Result<EventStore::EventScan> EventStore::scan_events(std::optional<std::pair<Instant, Instant>> window) {
    // One pass: a second scan of a large table costs as much as the first,
    // its pages being read from the file again. Only the columns an index
    // needs.
    // With a window, the calendar's switch is asked last: a lookup per row,
    // needed only for the rows the window keeps.
#define SCAN_COLUMNS                                                                                       \
    "e.id, e.uid, e.start_utc, e.end_utc, e.all_day, e.timezone, e.recurrence_json, e.source, " REPEATING( \
        "e") ", e.calendar_id, e.title"
    auto s = window ? conn_.cached("SELECT " SCAN_COLUMNS " FROM events e WHERE e.deleted = 0 AND (" REPEATING(
                          "e") " OR (" RANGE_CONDITION ")) AND " CALENDAR_ON("e"))
                    : conn_.cached("SELECT " SCAN_COLUMNS " FROM events e WHERE e.deleted = 0 AND " CALENDAR_ON("e"));
#undef SCAN_COLUMNS
    if (!s) return fail(s.error());
    (*s)->bind(9, no_recurrence_json());
    if (window) (*s)->bind(1, format_timestamp(window->first)).bind(2, format_timestamp(window->second));
    EventScan out;
    for (;;) {
        auto row = (*s)->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto start = timestamp_column(**s, 2);
        if (!start) {
            (*s)->reset();
            return fail(start.error());
        }
        auto end = timestamp_column(**s, 3);
        if (!end) {
            (*s)->reset();
            return fail(end.error());
        }
        if ((*s)->int64(8) != 0) {
            RepeatingRow& r = out.repeating.emplace_back();
            r.id = (*s)->int64(0);
            r.uid = (*s)->text(1);
            r.start_utc = *start;
            r.end_utc = *end;
            r.all_day = (*s)->int64(4) != 0;
            r.timezone = (*s)->opt_text(5);
            r.recurrence = recurrence_from_json((*s)->text(6)).value_or(Recurrence{});
            r.source = event_source_from_text((*s)->text(7));
            r.calendar_id = (*s)->int64(9);
            r.title = (*s)->text(10);
            continue;
        }
        SpanRow& span = out.spans.emplace_back();
        span.id = (*s)->int64(0);
        span.start_utc = *start;
        span.end_utc = *end;
        span.all_day = (*s)->int64(4) != 0;
        span.timezone = (*s)->opt_text(5);
        span.source = event_source_from_text((*s)->text(7));
    }
    return out;
}

Result<std::vector<CalendarEvent>> EventStore::get_events(std::span<const int64_t> ids) {
    if (ids.empty()) return std::vector<CalendarEvent>{};
    std::string list = "[";
    for (int64_t id : ids) {
        if (list.size() > 1) list += ',';
        list += std::to_string(id);
    }
    list += ']';
    // Both reads in one transaction, so the reminders are the rows' own.
    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return fail(tx.error());
    auto s = conn_.cached("SELECT " EVENT_COLUMNS
                          " FROM events WHERE deleted = 0"
                          " AND id IN (SELECT value FROM json_each(?3))");
    if (!s) return fail(s.error());
    (*s)->bind(3, list);
    auto events = collect_events(**s);
    if (!events) return events;
    if (auto r =
            load_reminders(*events,
                           "SELECT id, event_id, minutes_before, fired_at FROM reminders"
                           " WHERE event_id IN (SELECT value FROM json_each(?3)) ORDER BY event_id, minutes_before",
                           {}, {}, false, std::nullopt, list);
        !r)
        return fail(r.error());
    if (auto r = tx->commit(); !r) return fail(r.error());
    return events;
}

Result<std::optional<CalendarEvent>> EventStore::get_event(int64_t id) {
    auto s = conn_.cached("SELECT " EVENT_COLUMNS " FROM events WHERE id = ?1 AND deleted = 0");
    if (!s) return fail(s.error());
    (*s)->bind(1, id);
    auto events = collect_events(**s);
    if (!events) return fail(events.error());
    if (events->empty()) return std::optional<CalendarEvent>{};
    auto r = conn_.cached(
        "SELECT id, event_id, minutes_before, fired_at FROM reminders WHERE event_id = ?1 ORDER BY minutes_before");
    if (!r) return fail(r.error());
    (*r)->bind(1, id);
    CalendarEvent& e = events->front();
    for (;;) {
        auto row = (*r)->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto rem = map_reminder(**r, 0);
        if (!rem) {
            (*r)->reset();
            return fail(rem.error());
        }
        e.reminders.push_back(*rem);
    }
    return std::optional<CalendarEvent>{std::move(e)};
}

Status EventStore::load_reminders(std::vector<CalendarEvent>& events, const char* sql, Instant from, Instant to,
                                  bool ranged, std::optional<std::string_view> no_recurrence,
                                  std::optional<std::string_view> ids) {
    if (events.empty()) return {};
    std::unordered_map<int64_t, size_t> index;
    index.reserve(events.size());
    for (size_t i = 0; i < events.size(); i++) index.emplace(*events[i].id, i);
    auto s = conn_.cached(sql);
    if (!s) return fail(s.error());
    if (ranged) {
        (*s)->bind(1, format_timestamp(from));
        (*s)->bind(2, format_timestamp(to));
    }
    // The REPEATING condition's parameter.
    if (no_recurrence) (*s)->bind(9, *no_recurrence);
    if (ids) (*s)->bind(3, *ids);
    for (;;) {
        auto row = (*s)->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto rem = map_reminder(**s, 0);
        if (!rem) {
            (*s)->reset();
            return fail(rem.error());
        }
        // The events and their reminders are read by two statements; an
        // event written between them is simply not in the index.
        if (auto it = index.find(*rem->event_id); it != index.end()) events[it->second].reminders.push_back(*rem);
    }
    return {};
}

Result<std::vector<CalendarEvent>> EventStore::events_in_range(Instant from, Instant to) {
    // Both reads run in one transaction so the reminders match the events.
    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return fail(tx.error());
    auto s = conn_.cached("SELECT " EVENT_COLUMNS_E " FROM events e WHERE " RANGE_CONDITION
                          " ORDER BY e.all_day DESC, e.start_utc ASC, e.title ASC");
    if (!s) return fail(s.error());
    (*s)->bind(1, format_timestamp(from));
    (*s)->bind(2, format_timestamp(to));
    auto events = collect_events(**s);
    if (!events) return events;
    if (auto r = load_reminders(*events,
                                "SELECT r.id, r.event_id, r.minutes_before, r.fired_at FROM reminders r"
                                " JOIN events e ON e.id = r.event_id WHERE " RANGE_CONDITION
                                " ORDER BY r.event_id, r.minutes_before",
                                from, to, true);
        !r)
        return fail(r.error());
    if (auto r = tx->commit(); !r) return fail(r.error());
    return events;
}

Result<int64_t> EventStore::upsert_event(CalendarEvent& event) {
    if (auto r = event.validate(); !r) return fail(r.error());
    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return fail(tx.error());
    std::string recurrence = recurrence_to_json(event.recurrence);
    const std::string start_text = format_timestamp(event.start_utc);
    // A reminder already shown stays shown while its moment stays: saving an
    // unchanged event again, or importing the same file again, must not show
    // it a second time. A moved start makes every reminder pending again.
    // This is also the first statement, and a write, so the write lock is
    // taken before anything is read.
    auto reset = conn_.cached(
        "UPDATE reminders SET fired_at = NULL WHERE event_id IN"
        " (SELECT id FROM events WHERE calendar_id = ?1 AND uid = ?2 AND start_utc IS NOT ?3)");
    if (!reset) return fail(reset.error());
    (*reset)->bind(1, event.calendar_id).bind(2, event.uid).bind(3, start_text);
    if (auto r = (*reset)->run(); !r) return fail(r.error());
    const bool moved = conn_.changes() > 0;

    auto ins = conn_.cached(
        "INSERT INTO events (uid, calendar_id, title, description, location, start_utc, end_utc, all_day,"
        " timezone, recurrence_json, created_at, updated_at, source, external_etag, remote_url, dirty, deleted)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)"
        " ON CONFLICT(calendar_id, uid) DO UPDATE SET title = excluded.title,"
        " description = excluded.description, location = excluded.location, start_utc = excluded.start_utc,"
        " end_utc = excluded.end_utc, all_day = excluded.all_day, timezone = excluded.timezone,"
        " recurrence_json = excluded.recurrence_json, updated_at = excluded.updated_at,"
        " source = excluded.source, external_etag = excluded.external_etag,"
        " remote_url = excluded.remote_url, dirty = excluded.dirty, deleted = excluded.deleted");
    if (!ins) return fail(ins.error());
    (*ins)
        ->bind(1, event.uid)
        .bind(2, event.calendar_id)
        .bind(3, event.title)
        .bind(4, event.description)
        .bind(5, event.location)
        .bind(6, start_text)
        .bind(7, format_timestamp(event.end_utc))
        .bind(8, int64_t{event.all_day})
        .bind(9, event.timezone)
        .bind(10, recurrence)
        .bind(11, format_timestamp(event.created_at))
        .bind(12, format_timestamp(now_utc()))
        .bind(13, std::string_view(event_source_text(event.source)))
        .bind(14, event.external_etag)
        .bind(15, event.remote_url)
        .bind(16, int64_t{event.dirty})
        .bind(17, int64_t{event.deleted});
    if (auto r = (*ins)->run(); !r) return fail(r.error());

    auto sel = conn_.cached("SELECT id FROM events WHERE calendar_id = ?1 AND uid = ?2");
    if (!sel) return fail(sel.error());
    (*sel)->bind(1, event.calendar_id).bind(2, event.uid);
    auto row = (*sel)->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(AppError::database(SQLITE_NOTFOUND, "query returned no rows"));
    int64_t id = (*sel)->int64(0);
    (*sel)->reset();

    // The record's reminders replace the rows, but a row whose offset the
    // record keeps is updated in place: it keeps its id, so the service's
    // mark of a reminder it is showing still lands, and (on an unchanged
    // start) its fired state. For the same reasons an event saved without
    // reminders keeps the start reminder the service gave it while its start
    // stays; deleted, it would be added and shown again.
    // The first reminder of each offset; a later one with the same offset is
    // dropped.
    std::vector<const ReminderRecord*> firsts;
    auto has_offset = [&firsts](int64_t offset) {
        return std::any_of(firsts.begin(), firsts.end(), [offset](auto* f) { return f->minutes_before == offset; });
    };
    for (const auto& rem : event.reminders)
        if (!has_offset(rem.minutes_before)) firsts.push_back(&rem);
    auto old = conn_.cached("SELECT id, minutes_before FROM reminders WHERE event_id = ?1");
    if (!old) return fail(old.error());
    (*old)->bind(1, id);
    std::vector<int64_t> dropped;
    for (;;) {
        auto r = (*old)->step();
        if (!r) return fail(r.error());
        if (!*r) break;
        const int64_t offset = (*old)->int64(1);
        const bool kept = has_offset(offset) || (firsts.empty() && offset == 0 && !moved);
        if (!kept) dropped.push_back((*old)->int64(0));
    }
    (*old)->reset();
    for (int64_t reminder_id : dropped) {
        auto del = conn_.cached("DELETE FROM reminders WHERE id = ?1");
        if (!del) return fail(del.error());
        (*del)->bind(1, reminder_id);
        if (auto r = (*del)->run(); !r) return fail(r.error());
    }

    for (const ReminderRecord* rem : firsts) {
        auto add = conn_.cached(
            "INSERT INTO reminders (event_id, minutes_before, fired_at) VALUES (?1, ?2, ?3)"
            " ON CONFLICT(event_id, minutes_before) DO UPDATE SET fired_at = coalesce(excluded.fired_at, fired_at)");
        if (!add) return fail(add.error());
        (*add)->bind(1, id).bind(2, rem->minutes_before);
        if (rem->fired_at)
            (*add)->bind(3, format_timestamp(*rem->fired_at));
        else
            (*add)->bind_null(3);
        if (auto r = (*add)->run(); !r) return fail(r.error());
    }
    if (auto r = tx->commit(); !r) return fail(r.error());
    event.id = id;
    return id;
}

Status EventStore::soft_delete_event(int64_t id) {
    auto s = conn_.cached("UPDATE events SET deleted = 1, dirty = 1, updated_at = ?2 WHERE id = ?1");
    if (!s) return fail(s.error());
    (*s)->bind(1, id).bind(2, format_timestamp(now_utc()));
    return (*s)->run();
}

Result<int64_t> EventStore::local_calendar_id() {
    auto s = conn_.cached("SELECT id FROM calendars WHERE source = 'local' ORDER BY id LIMIT 1");
    if (!s) return fail(s.error());
    auto row = (*s)->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(AppError::database(SQLITE_NOTFOUND, "query returned no rows"));
    int64_t id = (*s)->int64(0);
    (*s)->reset();
    return id;
}

Result<std::vector<CalendarRecord>> EventStore::list_calendars() {
    auto s = conn_.cached("SELECT id, name, source, remote_url, color, enabled FROM calendars ORDER BY id");
    if (!s) return fail(s.error());
    std::vector<CalendarRecord> out;
    for (;;) {
        auto row = (*s)->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        CalendarRecord c;
        c.id = (*s)->int64(0);
        c.name = (*s)->text(1);
        c.source = event_source_from_text((*s)->text(2));
        c.remote_url = (*s)->opt_text(3);
        c.color = (*s)->opt_text(4);
        c.enabled = (*s)->int64(5) != 0;
        out.push_back(std::move(c));
    }
    return out;
}

Result<std::vector<DueReminder>> EventStore::due_reminders(Instant now) {
    auto s = conn_.cached(
        "SELECT r.id, r.event_id, r.minutes_before, r.fired_at, " EVENT_COLUMNS_E
        " FROM reminders r JOIN events e ON e.id = r.event_id"
        " WHERE e.deleted = 0 AND r.fired_at IS NULL AND NOT " REPEATING("e") " AND " CALENDAR_ON("e")
        " AND datetime(e.start_utc, printf('%+d minutes', -r.minutes_before)) <= datetime(?1)"
        " AND (datetime(e.end_utc) >= datetime(?1)"
        "      OR datetime(e.start_utc, printf('%+d minutes', -r.minutes_before)) >= datetime(?2))"
        " ORDER BY e.start_utc ASC");
    if (!s) return fail(s.error());
    (*s)->bind(1, format_timestamp(now)).bind(2, format_timestamp(now - std::chrono::seconds(300)));
    (*s)->bind(9, no_recurrence_json());
    std::vector<DueReminder> out;
    for (;;) {
        auto row = (*s)->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto rem = map_reminder(**s, 0);
        if (!rem) {
            (*s)->reset();
            return fail(rem.error());
        }
        auto ev = map_event(**s, 4);
        if (!ev) {
            (*s)->reset();
            return fail(ev.error());
        }
        out.push_back(DueReminder{std::move(*rem), std::move(*ev)});
    }
    return out;
}

Status EventStore::mark_reminder_fired(int64_t reminder_id, Instant at) {
    auto s = conn_.cached("UPDATE reminders SET fired_at = ?2 WHERE id = ?1");
    if (!s) return fail(s.error());
    (*s)->bind(1, reminder_id).bind(2, format_timestamp(at));
    return (*s)->run();
}

Result<int64_t> EventStore::create_start_reminders(Instant now) {
    auto s = conn_.cached(
        "INSERT OR IGNORE INTO reminders (event_id, minutes_before, fired_at)"
        " SELECT e.id, 0, NULL FROM events e WHERE e.deleted = 0 AND NOT " REPEATING("e") " AND " GETS_START_REMINDER("e")
        " AND datetime(e.start_utc) >= datetime(?2) AND datetime(e.start_utc) <= datetime(?1)"
        " AND NOT EXISTS (SELECT 1 FROM reminders r WHERE r.event_id = e.id)");
    if (!s) return fail(s.error());
    (*s)->bind(1, format_timestamp(now)).bind(2, format_timestamp(now - std::chrono::seconds(300)));
    (*s)->bind(9, no_recurrence_json());
    if (auto r = (*s)->run(); !r) return fail(r.error());
    return conn_.changes();
}

Result<std::vector<CalendarEvent>> EventStore::repeating_events() {
    auto s = conn_.cached("SELECT " EVENT_COLUMNS_E
                          " FROM events e WHERE e.deleted = 0 AND " CALENDAR_ON("e") " AND " REPEATING("e"));
    if (!s) return fail(s.error());
    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return fail(tx.error());
    (*s)->bind(9, no_recurrence_json());
    auto events = collect_events(**s);
    if (!events) return events;
    if (auto r = load_reminders(*events,
                                "SELECT r.id, r.event_id, r.minutes_before, r.fired_at FROM reminders r"
                                " JOIN events e ON e.id = r.event_id WHERE e.deleted = 0 AND " CALENDAR_ON(
                                    "e") " AND " REPEATING("e") " ORDER BY r.event_id, r.minutes_before",
                                {}, {}, false, no_recurrence_json());
        !r)
        return fail(r.error());
    if (auto r = tx->commit(); !r) return fail(r.error());
    return events;
}

Result<bool> EventStore::delivered(int64_t reminder_id, Instant occurrence_start) {
    auto s = conn_.cached("SELECT 1 FROM reminder_deliveries WHERE reminder_id = ?1 AND occurrence_start = ?2");
    if (!s) return fail(s.error());
    (*s)->bind(1, reminder_id).bind(2, format_timestamp(occurrence_start));
    auto row = (*s)->step();
    if (!row) return fail(row.error());
    (*s)->reset();
    return *row;
}

Status EventStore::record_delivery(int64_t reminder_id, Instant occurrence_start, Instant at,
                                   std::optional<Instant> forget_before) {
    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return fail(tx.error());
    auto add = conn_.cached(
        "INSERT OR REPLACE INTO reminder_deliveries (reminder_id, occurrence_start, delivered_at) VALUES (?1, ?2, ?3)");
    if (!add) return fail(add.error());
    (*add)->bind(1, reminder_id).bind(2, format_timestamp(occurrence_start)).bind(3, format_timestamp(at));
    if (auto r = (*add)->run(); !r) return fail(r.error());
    if (forget_before) {
        auto old = conn_.cached(
            "DELETE FROM reminder_deliveries WHERE reminder_id = ?1 AND datetime(occurrence_start) < datetime(?2)");
        if (!old) return fail(old.error());
        (*old)->bind(1, reminder_id).bind(2, format_timestamp(*forget_before));
        if (auto r = (*old)->run(); !r) return fail(r.error());
    }
    return tx->commit();
}

Result<std::optional<int64_t>> EventStore::add_start_reminder(int64_t event_id) {
    auto s = conn_.cached(
        "INSERT OR IGNORE INTO reminders (event_id, minutes_before, fired_at)"
        " SELECT ?1, 0, NULL WHERE NOT EXISTS (SELECT 1 FROM reminders WHERE event_id = ?1)");
    if (!s) return fail(s.error());
    (*s)->bind(1, event_id);
    if (auto r = (*s)->run(); !r) return fail(r.error());
    if (conn_.changes() == 0) return std::optional<int64_t>{};
    return std::optional<int64_t>{sqlite3_last_insert_rowid(conn_.handle())};
}

Result<int64_t> EventStore::purge_ended_local_events(Instant now) {
    if (!purge_hint_.empty()) return purge_with_hint(now);
    std::string cutoff = format_timestamp(now - std::chrono::seconds(600));
    // Read the candidates to the end first, then delete them in one short
    // transaction whose first statement is a write. Deleting while the
    // selection is still open holds a read lock that two processes could
    // each try to upgrade, and SQLite refuses one of them at once instead of
    // waiting. Most starts find nothing and never take a write lock.
    auto sel = conn_.cached(
        "SELECT id, recurrence_json FROM events"
        " WHERE deleted = 0 AND source = 'local' AND datetime(end_utc) <= datetime(?1)");
    if (!sel) return fail(sel.error());
    (*sel)->bind(1, cutoff);
    std::vector<std::pair<int64_t, std::string>> doomed;
    for (;;) {
        auto row = (*sel)->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        std::string json = (*sel)->text(1);
        auto rec = recurrence_from_json(json);
        if (!rec || rec->is_empty()) doomed.emplace_back((*sel)->int64(0), std::move(json));
    }
    return delete_purge_candidates(doomed, cutoff);
}

Result<int64_t> EventStore::delete_purge_candidates(const std::vector<std::pair<int64_t, std::string>>& doomed,
                                                     const std::string& cutoff) {
    if (doomed.empty()) return 0;
    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return fail(tx.error());
    // The conditions are checked again: another process may have changed the
    // row between the read and the delete.
    auto del = conn_.cached(
        "DELETE FROM events WHERE id = ?1 AND deleted = 0 AND source = 'local'"
        " AND datetime(end_utc) <= datetime(?2) AND recurrence_json = ?3");
    if (!del) return fail(del.error());
    int64_t count = 0;
    for (const auto& [id, json] : doomed) {
        (*del)->bind(1, id).bind(2, cutoff).bind(3, json);
        if (auto r = (*del)->run(); !r) return fail(r.error());
        count += conn_.changes();
        (*del)->reset();
    }
    if (auto r = tx->commit(); !r) return fail(r.error());
    return count;
}

Result<uint32_t> EventStore::change_counter() {
    // Read through SQLite's own file handle: opening and closing a second
    // descriptor on the file would drop this process's POSIX locks on it.
    sqlite3_file* file = nullptr;
    int rc = sqlite3_file_control(conn_.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file);
    if (rc != SQLITE_OK || !file || !file->pMethods) return fail(conn_.last_error(rc == SQLITE_OK ? SQLITE_ERROR : rc));
    unsigned char header[28];
    rc = file->pMethods->xRead(file, header, sizeof header, 0);
    if (rc != SQLITE_OK) return fail(AppError::database(rc, "cannot read the database header"));
    // A WAL database does not advance the counter on every commit.
    if (header[18] != 1 || header[19] != 1) return fail(AppError::database(SQLITE_NOTFOUND, "no change counter"));
    return (uint32_t{header[24]} << 24) | (uint32_t{header[25]} << 16) | (uint32_t{header[26]} << 8) | header[27];
}

Result<int64_t> EventStore::purge_with_hint(Instant now) {
    const std::string empty_json = recurrence_to_json({});
    std::string cutoff_text = format_timestamp(now - std::chrono::seconds(600));

    // The read runs in one transaction so that the rows and the change
    // counter describe the same state of the file.
    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return fail(tx.error());
    auto cutoff_stmt = conn_.cached("SELECT datetime(?1), (SELECT id FROM calendars LIMIT 1)");
    if (!cutoff_stmt) return fail(cutoff_stmt.error());
    (*cutoff_stmt)->bind(1, cutoff_text);
    auto row = (*cutoff_stmt)->step();  // also takes the read lock
    if (!row) return fail(row.error());
    std::string cutoff = (*cutoff_stmt)->text(0);
    (*cutoff_stmt)->reset();
    auto counter = change_counter();

    if (counter) {
        if (auto hint = read_file(purge_hint_)) {
            unsigned long long stored = 0;
            char horizon[32] = {0};
            if (std::sscanf(hint->c_str(), "%llu %31[0-9: -]", &stored, horizon) == 2 && stored == *counter &&
                cutoff < std::string(horizon)) {
                (void)tx->commit();
                return 0;
            }
        }
    }

    auto sel = conn_.cached(
        "SELECT id, recurrence_json, datetime(end_utc) FROM events WHERE deleted = 0 AND source = 'local'"
        " AND datetime(end_utc) IS NOT NULL");
    if (!sel) return fail(sel.error());
    std::vector<std::pair<int64_t, std::string>> doomed;
    std::string horizon = "9999-99-99 99:99:99";  // no event will ever end
    for (;;) {
        auto r = (*sel)->step();
        if (!r) return fail(r.error());
        if (!*r) break;
        std::string json = (*sel)->text(1);
        std::string end = (*sel)->text(2);
        bool single = json == empty_json;
        if (!single) {
            auto rec = recurrence_from_json(json);
            single = !rec || rec->is_empty();
        }
        if (!single) continue;
        if (end <= cutoff)
            doomed.emplace_back((*sel)->int64(0), std::move(json));
        else if (end < horizon)
            horizon = end;
    }
    if (auto r = tx->commit(); !r) return fail(r.error());

    if (doomed.empty()) {
        // Without a change counter there is nothing safe to remember.
        if (counter) {
            std::string text = std::to_string(*counter) + " " + horizon + "\n";
            (void)write_file_atomic(purge_hint_, text, /*durable=*/false);
        }
        return 0;
    }
    // Our own commit moves the counter; the next purge scans again and
    // records a fresh hint.
    return delete_purge_candidates(doomed, cutoff_text);
}

Result<std::optional<uint32_t>> EventStore::file_change_counter() {
    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return fail(tx.error());
    auto lock = conn_.cached("SELECT id FROM calendars LIMIT 1");  // takes the read lock
    if (!lock) return fail(lock.error());
    if (auto r = (*lock)->step(); !r) return fail(r.error());
    (*lock)->reset();
    auto counter = change_counter();
    (void)tx->commit();
    if (!counter) return std::optional<uint32_t>{};
    return std::optional<uint32_t>{*counter};
}

Result<std::optional<EventStore::ReminderHorizon>> EventStore::reminder_horizon(Instant now) {
    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return fail(tx.error());
    // The same expressions as the start-reminder and due queries, so the
    // moment found is the one at which they would first match.
    auto s = conn_.cached(
        "SELECT min(t) FROM ("
        " SELECT datetime(e.start_utc, printf('%+d minutes', -r.minutes_before)) AS t"
        "  FROM reminders r JOIN events e ON e.id = r.event_id"
        "  WHERE e.deleted = 0 AND r.fired_at IS NULL AND " CALENDAR_ON("e") ""
        "  AND datetime(e.start_utc, printf('%+d minutes', -r.minutes_before)) > datetime(?1)"
        " UNION ALL"
        " SELECT datetime(e.start_utc) FROM events e"
        "  WHERE e.deleted = 0 AND datetime(e.start_utc) > datetime(?1) AND " GETS_START_REMINDER("e") ""
        "  AND NOT EXISTS (SELECT 1 FROM reminders r WHERE r.event_id = e.id))");
    if (!s) return fail(s.error());
    (*s)->bind(1, format_timestamp(now));
    auto row = (*s)->step();
    if (!row) return fail(row.error());
    std::optional<std::string> next;
    if (*row) next = (*s)->opt_text(0);
    (*s)->reset();
    auto counter = change_counter();
    if (auto r = tx->commit(); !r) return fail(r.error());
    if (!counter) return std::optional<ReminderHorizon>{};
    return std::optional<ReminderHorizon>{ReminderHorizon{*counter, std::move(next)}};
}

}  // namespace pellor
