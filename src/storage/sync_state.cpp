/*
 * Keeps the database side of calendar syncing: accounts, tokens and errors per calendar, the
 * resource each UID came from, and local edits not yet sent. Incoming resources go through
 * replace_remote_resource and remove_remote_resource, which leave edited rows alone unless told
 * otherwise; outgoing edits are read by dirty_events and settled by confirm_push or
 * confirm_delete. The dirty flag and updated_at of the event rows link the two directions. Writes
 * of several statements share one transaction, and the private helpers work inside the one their
 * caller opened. A cached statement stopped before its last row is reset before it is left.
 */
#include "storage/sync_state.hpp"

#include <algorithm>
#include <unordered_map>

#include "calendar/occurrences.hpp"
#include "storage/event_rows.hpp"

namespace pellor {

namespace {

// The rows of one UID: the UID itself and its moved instances. The moved
// instance key is a parameter too, so no UID ever acts as a pattern. The
// range in front is what lets the (calendar, uid) index find them: every row
// of the family sorts from the UID up to, not including, the UID followed by
// the key with its last character raised by one. Without it each look-up
// read every row of the calendar, and a first sync took quadratic time.
#define UID_FAMILY(col, uid, key)                                                                                      \
    "(" col " >= " uid " AND " col " < " uid " || substr(" key ", 1, length(" key ") - 1) || char(unicode(substr(" key \
    ", -1)) + 1) AND (" col " = " uid " OR substr(" col ", 1, length(" uid ") + length(" key ")) = " uid " || " key    \
    "))"

// The ?3 of UID_FAMILY, built once and kept for the life of the process. It must not be empty, or
// the upper bound becomes NULL and no row matches. With a made-up key ";x", the UID "a" gives the
// range from "a" up to "a;y"; "a1" falls inside that range too, and the second half of the
// condition drops it.
const std::string& moved_key() {
    static const std::string key(kMovedInstanceKey);
    return key;
}

AppError not_found(const std::string& what) { return AppError::database(SQLITE_NOTFOUND, what + " not found"); }

std::optional<Instant> instant_column(const sql::Statement& s, int col) {
    // Tested first because text() would turn NULL into an empty string and hand that to the
    // parser.
    if (s.is_null(col)) return std::nullopt;
    return parse_timestamp(s.text(col));
}

std::optional<int64_t> int_column(const sql::Statement& s, int col) {
    // SQLite reads NULL as 0, so without this test a missing id would look like id 0.
    if (s.is_null(col)) return std::nullopt;
    return s.int64(col);
}

// An absent value is bound as NULL, which the reading queries below take as "no filter" and the
// writing ones store as it is.
void bind_opt(sql::Statement& s, int index, std::optional<int64_t> value) {
    if (value)
        s.bind(index, *value);
    else
        s.bind_null(index);
}

void bind_opt(sql::Statement& s, int index, std::optional<Instant> value) {
    if (value)
        s.bind(index, format_timestamp(*value));
    else
        s.bind_null(index);
}

// Runs an UPDATE of one row and fails when there was no such row.
Status update_one(sql::Connection& conn, sql::Statement& s, const std::string& what) {
    if (auto r = s.run(); !r) return fail(r.error());
    // Must directly follow the run, since changes() speaks of the latest write on the connection.
    // It counts matched rows, so writing the value already stored is no failure.
    if (conn.changes() == 0) return fail(not_found(what));
    return {};
}

std::string calendar_name(int64_t id) { return "remote calendar " + std::to_string(id); }

// One query serves both the list and the single look-up: with ?1 NULL the condition holds for
// every account. The calendar count joins calendars, so a sync row whose calendar is missing is
// not counted.
Result<std::vector<AccountRecord>> read_accounts(EventStore& store, std::optional<int64_t> only) {
    auto& conn = store.connection();
    auto s = conn.cached(
        "SELECT a.id, a.name, a.server_url, a.username, a.secret_lookup, a.sync_enabled, a.last_sync_at,"
        " a.last_error, (SELECT count(*) FROM sync_calendars s JOIN calendars c ON c.id = s.calendar_id"
        "  WHERE s.account_id = a.id)"
        " FROM caldav_accounts a WHERE ?1 IS NULL OR a.id = ?1 ORDER BY a.id");
    if (!s) return fail(s.error());
    bind_opt(**s, 1, only);
    std::vector<AccountRecord> out;
    for (;;) {
        auto row = (*s)->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        const sql::Statement& r = **s;
        // Filled by position: the order of the SELECT, the column numbers and the fields of
        // AccountRecord have to change together.
        out.push_back(AccountRecord{r.int64(0), r.text(1), r.text(2), r.text(3), r.text(4), r.int64(5) != 0,
                                    instant_column(r, 6), r.opt_text(7), r.int64(8)});
    }
    return out;
}

// Only calendars with a sync_calendars row appear. Each filter is off when NULL. Filtering by
// account leaves out feeds, whose account_id is NULL and so equals nothing; with no account given,
// feeds and account calendars come together.
Result<std::vector<RemoteCalendar>> read_remote_calendars(EventStore& store, std::optional<int64_t> account_id,
                                                          std::optional<int64_t> calendar_id) {
    auto& conn = store.connection();
    auto s = conn.cached(
        "SELECT c.id, s.account_id, c.name, c.source, c.remote_url, c.color, c.enabled, s.sync_token, s.ctag,"
        " s.http_etag, s.http_last_modified, s.last_sync_at, s.last_error, s.failures, s.retry_at"
        " FROM sync_calendars s JOIN calendars c ON c.id = s.calendar_id"
        " WHERE (?1 IS NULL OR s.account_id = ?1) AND (?2 IS NULL OR c.id = ?2) ORDER BY c.id");
    if (!s) return fail(s.error());
    bind_opt(**s, 1, account_id);
    bind_opt(**s, 2, calendar_id);
    std::vector<RemoteCalendar> out;
    for (;;) {
        auto row = (*s)->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        const sql::Statement& r = **s;
        RemoteCalendar c;
        c.calendar_id = r.int64(0);
        // Empty for a feed, which belongs to no account.
        c.account_id = int_column(r, 1);
        c.name = r.text(2);
        c.source = event_source_from_text(r.text(3));
        c.remote_url = r.text(4);
        c.color = r.opt_text(5);
        c.enabled = r.int64(6) != 0;
        c.sync_token = r.opt_text(7);
        c.ctag = r.opt_text(8);
        c.http_etag = r.opt_text(9);
        c.http_last_modified = r.opt_text(10);
        c.last_sync_at = instant_column(r, 11);
        c.last_error = r.opt_text(12);
        c.failures = r.int64(13);
        c.retry_at = instant_column(r, 14);
        out.push_back(std::move(c));
    }
    return out;
}

// Event rows and their reminders, read by two statements that take the
// same parameters: ?1 a calendar and, with a UID, ?2 and ?3 of UID_FAMILY.
Result<std::vector<CalendarEvent>> read_events(EventStore& store, const char* events_sql, const char* reminders_sql,
                                               int64_t calendar_id, const std::optional<std::string>& uid) {
    auto& conn = store.connection();
    // Holds one view of the database over both statements, so that another connection's write
    // cannot slip in between the events and their reminders.
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return fail(tx.error());
    std::vector<CalendarEvent> events;
    // Row id to position in events. Positions are kept instead of pointers because the vector
    // moves its elements as it grows.
    std::unordered_map<int64_t, size_t> index;
    auto s = conn.cached(events_sql);
    if (!s) return fail(s.error());
    (*s)->bind(1, calendar_id);
    // The SQL and uid must agree: SQL that names ?2 and ?3 needs a uid, and binding them to SQL
    // without them is an error that step() reports.
    if (uid) (*s)->bind(2, *uid).bind(3, moved_key());
    for (;;) {
        auto row = (*s)->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto e = read_event_row(**s, 0);
        // The SELECT is still in the middle of its rows here, so it is reset before the error
        // leaves and the transaction is rolled back.
        if (!e) {
            (*s)->reset();
            return fail(e.error());
        }
        index.emplace(*e->id, events.size());
        events.push_back(std::move(*e));
    }
    auto r = conn.cached(reminders_sql);
    if (!r) return fail(r.error());
    (*r)->bind(1, calendar_id);
    if (uid) (*r)->bind(2, *uid).bind(3, moved_key());
    for (;;) {
        auto row = (*r)->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto rem = read_reminder_row(**r, 0);
        if (!rem) {
            (*r)->reset();
            return fail(rem.error());
        }
        // With events 7 and 12 read, the index is 7 to 0 and 12 to 1, so a reminder of event 12
        // lands in events[1]. A reminder whose event was not read is dropped.
        if (auto it = index.find(*rem->event_id); it != index.end()) events[it->second].reminders.push_back(*rem);
    }
    if (auto c = tx->commit(); !c) return fail(c.error());
    return events;
}

// Whether a row of the UID is changed here; inside the caller's transaction.
Result<bool> family_dirty(sql::Connection& conn, int64_t calendar_id, const std::string& uid) {
    // Soft-deleted rows count as well, since a deletion not yet sent is also a local change. One
    // hit is enough, so the query stops at the first, and the statement is reset because it was
    // not stepped to its end.
    auto s = conn.cached(
        "SELECT 1 FROM events WHERE calendar_id = ?1 AND dirty = 1 AND " UID_FAMILY("uid", "?2", "?3") " LIMIT 1");
    if (!s) return fail(s.error());
    (*s)->bind(1, calendar_id).bind(2, uid).bind(3, moved_key());
    auto row = (*s)->step();
    if (!row) return fail(row.error());
    (*s)->reset();
    return *row;
}

// The UID recorded for a resource, if any; inside the caller's transaction.
Result<std::optional<std::string>> recorded_uid(sql::Connection& conn, int64_t calendar_id, const std::string& href) {
    auto s = conn.cached("SELECT uid FROM remote_objects WHERE calendar_id = ?1 AND href = ?2");
    if (!s) return fail(s.error());
    (*s)->bind(1, calendar_id).bind(2, href);
    auto row = (*s)->step();
    if (!row) return fail(row.error());
    std::optional<std::string> uid;
    // Copied out before the reset, after which the column can no longer be read. No record and a
    // record without a UID both give an empty result.
    if (*row) uid = (*s)->opt_text(0);
    (*s)->reset();
    return uid;
}

// Deletes the rows of a UID whose own uid is not among `keep`; how many.
Result<int64_t> delete_family_except(sql::Connection& conn, int64_t calendar_id, const std::string& uid,
                                     const std::vector<std::string>& keep) {
    // The ids are gathered first and deleted afterwards, so the SELECT never walks a table that is
    // changing under it. For rows a, a;x1 and a;x2 with keep holding a and a;x1, one row goes and
    // the result is 1. An empty keep deletes the whole family.
    auto sel = conn.cached("SELECT id, uid FROM events WHERE calendar_id = ?1 AND " UID_FAMILY("uid", "?2", "?3"));
    if (!sel) return fail(sel.error());
    (*sel)->bind(1, calendar_id).bind(2, uid).bind(3, moved_key());
    std::vector<int64_t> doomed;
    for (;;) {
        auto row = (*sel)->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        if (std::find(keep.begin(), keep.end(), (*sel)->text(1)) == keep.end()) doomed.push_back((*sel)->int64(0));
    }
    for (int64_t id : doomed) {
        // Fetched anew for each id because cached() resets the statement, and SQLite refuses to
        // bind to one that has been stepped and not reset.
        auto del = conn.cached("DELETE FROM events WHERE id = ?1");
        if (!del) return fail(del.error());
        (*del)->bind(1, id);
        if (auto r = (*del)->run(); !r) return fail(r.error());
    }
    return static_cast<int64_t>(doomed.size());
}

// Notes which UID and ETag an href now holds. If UID a was recorded at /1 and arrives at /2, the
// record of /1 goes first; a later removal of /1 then finds no UID and leaves a's events in place.
Status record_object(sql::Connection& conn, int64_t calendar_id, const RemoteResource& resource) {
    // A UID lives at one href: when the server moved it, its old record
    // would otherwise take the rows with it once that href is gone.
    auto moved = conn.cached("DELETE FROM remote_objects WHERE calendar_id = ?1 AND uid = ?2 AND href <> ?3");
    if (!moved) return fail(moved.error());
    (*moved)->bind(1, calendar_id).bind(2, resource.uid).bind(3, resource.href);
    if (auto r = (*moved)->run(); !r) return fail(r.error());
    // The same href again overwrites its ETag and UID, so repeating the call with the same
    // resource changes nothing.
    auto s = conn.cached(
        "INSERT INTO remote_objects (calendar_id, href, etag, uid) VALUES (?1, ?2, ?3, ?4)"
        " ON CONFLICT(calendar_id, href) DO UPDATE SET etag = excluded.etag, uid = excluded.uid");
    if (!s) return fail(s.error());
    (*s)->bind(1, calendar_id).bind(2, resource.href).bind(3, resource.etag).bind(4, resource.uid);
    return (*s)->run();
}

Result<EventSource> calendar_source(sql::Connection& conn, int64_t calendar_id) {
    auto s = conn.cached("SELECT source FROM calendars WHERE id = ?1");
    if (!s) return fail(s.error());
    (*s)->bind(1, calendar_id);
    auto row = (*s)->step();
    if (!row) return fail(row.error());
    // Fails rather than assume a source, so replace_remote_resource stops before it changes rows
    // of a calendar that does not exist.
    if (!*row) return fail(not_found("calendar " + std::to_string(calendar_id)));
    auto source = event_source_from_text((*s)->text(0));
    (*s)->reset();
    return source;
}

}  // namespace

Result<int64_t> add_account(EventStore& store, const NewAccount& account) {
    auto& conn = store.connection();
    auto s =
        conn.cached("INSERT INTO caldav_accounts (name, server_url, username, secret_lookup) VALUES (?1, ?2, ?3, ?4)");
    if (!s) return fail(s.error());
    (*s)->bind(1, account.name).bind(2, account.server_url).bind(3, account.username).bind(4, account.secret_lookup);
    if (auto r = (*s)->run(); !r) return fail(r.error());
    // Belongs to this connection and its latest insert, so it is read before anything else is
    // inserted.
    return sqlite3_last_insert_rowid(conn.handle());
}

Result<std::vector<AccountRecord>> list_accounts(EventStore& store) { return read_accounts(store, std::nullopt); }

Result<std::optional<AccountRecord>> get_account(EventStore& store, int64_t account_id) {
    auto all = read_accounts(store, account_id);
    if (!all) return fail(all.error());
    // An unknown id is an empty result, not an error; callers that need the account turn it into
    // one themselves.
    if (all->empty()) return std::optional<AccountRecord>{};
    return std::optional<AccountRecord>{std::move(all->front())};
}

Result<std::optional<AccountRecord>> remove_account(EventStore& store, int64_t account_id) {
    auto& conn = store.connection();
    auto tx = sql::Transaction::begin_write(conn);
    if (!tx) return fail(tx.error());
    // Read before the deletes, as it is what the caller gets back. An unknown account returns
    // empty and the transaction ends with nothing changed.
    auto account = get_account(store, account_id);
    if (!account) return fail(account.error());
    if (!*account) return account;
    // The events, their reminders, the resource records and the sync state
    // go with the calendars by cascade. The Local calendar is never an
    // account's, whatever a damaged sync_calendars row says.
    auto cals = conn.cached(
        "DELETE FROM calendars WHERE source <> 'local'"
        " AND id IN (SELECT calendar_id FROM sync_calendars WHERE account_id = ?1)");
    if (!cals) return fail(cals.error());
    (*cals)->bind(1, account_id);
    if (auto r = (*cals)->run(); !r) return fail(r.error());
    // After the calendars, because these are found through the account id in their sync rows.
    auto acc = conn.cached("DELETE FROM caldav_accounts WHERE id = ?1");
    if (!acc) return fail(acc.error());
    (*acc)->bind(1, account_id);
    if (auto r = (*acc)->run(); !r) return fail(r.error());
    if (auto r = tx->commit(); !r) return fail(r.error());
    (*account)->calendar_count = 0;
    return account;
}

Status record_account_sync(EventStore& store, int64_t account_id, Instant at, std::optional<std::string> error) {
    auto& conn = store.connection();
    // A run without an error writes NULL and so clears the previous error. The time is set either
    // way, so last_sync_at is the last attempt, not the last success.
    auto s = conn.cached("UPDATE caldav_accounts SET last_sync_at = ?2, last_error = ?3 WHERE id = ?1");
    if (!s) return fail(s.error());
    (*s)->bind(1, account_id).bind(2, format_timestamp(at)).bind(3, error);
    return update_one(conn, **s, "account " + std::to_string(account_id));
}

Result<int64_t> add_remote_calendar(EventStore& store, const NewRemoteCalendar& calendar) {
    auto& conn = store.connection();
    auto tx = sql::Transaction::begin_write(conn);
    if (!tx) return fail(tx.error());
    // Checked inside the write transaction, so the account cannot be removed by another connection
    // between this look and the insert.
    if (calendar.account_id) {
        auto account = get_account(store, *calendar.account_id);
        if (!account) return fail(account.error());
        if (!*account) return fail(not_found("account " + std::to_string(*calendar.account_id)));
    }
    auto cal =
        conn.cached("INSERT INTO calendars (name, source, remote_url, color, enabled) VALUES (?1, ?2, ?3, ?4, 1)");
    if (!cal) return fail(cal.error());
    // The account alone decides the kind: with one it is a CalDAV calendar, without one a feed.
    const EventSource source = calendar.account_id ? EventSource::CalDav : EventSource::Ics;
    (*cal)
        ->bind(1, calendar.name)
        .bind(2, std::string_view(event_source_text(source)))
        .bind(3, calendar.remote_url)
        .bind(4, calendar.color);
    if (auto r = (*cal)->run(); !r) return fail(r.error());
    // Taken now, because the insert into sync_calendars below may set a new last row id.
    const int64_t id = sqlite3_last_insert_rowid(conn.handle());
    // This row is what makes the calendar a remote one for the rest of the code: the lists join
    // it, and the setters for tokens and results fail without it.
    auto state = conn.cached("INSERT INTO sync_calendars (calendar_id, account_id) VALUES (?1, ?2)");
    if (!state) return fail(state.error());
    (*state)->bind(1, id);
    bind_opt(**state, 2, calendar.account_id);
    if (auto r = (*state)->run(); !r) return fail(r.error());
    if (auto r = tx->commit(); !r) return fail(r.error());
    return id;
}

Result<std::vector<RemoteCalendar>> list_remote_calendars(EventStore& store, std::optional<int64_t> account_id) {
    return read_remote_calendars(store, account_id, std::nullopt);
}

Result<std::optional<RemoteCalendar>> get_remote_calendar(EventStore& store, int64_t calendar_id) {
    auto all = read_remote_calendars(store, std::nullopt, calendar_id);
    if (!all) return fail(all.error());
    if (all->empty()) return std::optional<RemoteCalendar>{};
    return std::optional<RemoteCalendar>{std::move(all->front())};
}

Result<bool> remove_remote_calendar(EventStore& store, int64_t calendar_id) {
    auto& conn = store.connection();
    auto s = conn.cached(
        "DELETE FROM calendars WHERE id = ?1 AND source <> 'local'"
        " AND id IN (SELECT calendar_id FROM sync_calendars)");
    if (!s) return fail(s.error());
    (*s)->bind(1, calendar_id);
    if (auto r = (*s)->run(); !r) return fail(r.error());
    // False when the id is unknown, the calendar is local, or it has no sync row. changes() leaves
    // out rows deleted by cascade, so it speaks of the calendar itself.
    return conn.changes() > 0;
}

// An empty token stores NULL and so forgets the old one. A calendar without a sync row fails as
// not found, here and in the setters that follow.
Status set_sync_token(EventStore& store, int64_t calendar_id, const std::optional<std::string>& token) {
    auto& conn = store.connection();
    auto s = conn.cached("UPDATE sync_calendars SET sync_token = ?2 WHERE calendar_id = ?1");
    if (!s) return fail(s.error());
    (*s)->bind(1, calendar_id).bind(2, token);
    return update_one(conn, **s, calendar_name(calendar_id));
}

Status set_ctag(EventStore& store, int64_t calendar_id, const std::optional<std::string>& ctag) {
    auto& conn = store.connection();
    auto s = conn.cached("UPDATE sync_calendars SET ctag = ?2 WHERE calendar_id = ?1");
    if (!s) return fail(s.error());
    (*s)->bind(1, calendar_id).bind(2, ctag);
    return update_one(conn, **s, calendar_name(calendar_id));
}

Status set_feed_validators(EventStore& store, int64_t calendar_id, const std::optional<std::string>& etag,
                           const std::optional<std::string>& last_modified) {
    auto& conn = store.connection();
    // Both are written each time, so a validator the server no longer sends is cleared and does
    // not stay behind from an older version of the feed. Called with a transaction open, as
    // store_feed_events does, the update becomes part of it.
    auto s = conn.cached("UPDATE sync_calendars SET http_etag = ?2, http_last_modified = ?3 WHERE calendar_id = ?1");
    if (!s) return fail(s.error());
    (*s)->bind(1, calendar_id).bind(2, etag).bind(3, last_modified);
    return update_one(conn, **s, calendar_name(calendar_id));
}

Status refetch_remote_calendars_once(EventStore& store) {
    // Bumped when an import change means remote rows must be read anew.
    static constexpr const char* kKey = "remote-rows-read-by";
    static constexpr const char* kReader = "series-zones-1";
    auto& conn = store.connection();
    // Whether the stored mark is the current one; an older value counts as not done. The statement
    // is reset on success and failure alike, after its answer has been taken.
    auto done = [&]() -> Result<bool> {
        auto s = conn.cached("SELECT 1 FROM app_metadata WHERE key = ?1 AND value = ?2");
        if (!s) return fail(s.error());
        (*s)->bind(1, std::string_view(kKey)).bind(2, std::string_view(kReader));
        auto row = (*s)->step();
        (*s)->reset();
        if (!row) return fail(row.error());
        return *row;
    };
    // Asked first without the write lock, so that calls after the first cost one read.
    auto before = done();
    if (!before) return fail(before.error());
    if (*before) return {};
    auto tx = sql::Transaction::begin_write(conn);
    if (!tx) return fail(tx.error());
    // Asked again under the lock: another process may have done the work between the first look
    // and the start of this transaction.
    auto again = done();
    if (!again) return fail(again.error());
    if (*again) return {};
    // Forgets what would let a sync skip unchanged data: the calendar tokens, the hashes of feed
    // rows and the ETags of resources. store_feed_events rewrites a row that has no hash, which is
    // why NULL is enough. Feed rows edited here keep their hash, and resources with unsent edits
    // keep their ETag.
    static const char* const kForget[] = {
        "UPDATE sync_calendars SET sync_token = NULL, ctag = NULL, http_etag = NULL, http_last_modified = NULL",
        // A feed's rows are rewritten only when their component's hash changes.
        "UPDATE events SET external_etag = NULL WHERE dirty = 0"
        " AND calendar_id IN (SELECT id FROM calendars WHERE source = 'ics')",
        "UPDATE remote_objects SET etag = NULL WHERE NOT EXISTS (SELECT 1 FROM events e"
        " WHERE e.calendar_id = remote_objects.calendar_id AND e.dirty = 1"
        " AND substr(e.uid, 1, length(remote_objects.uid)) = remote_objects.uid)",
    };
    for (const char* sql : kForget)
        if (auto r = conn.exec(sql); !r) return fail(r.error());
    // Written in the same transaction as the clearing, so a failure in either leaves both undone
    // and the next call tries again.
    auto mark = conn.cached("INSERT OR REPLACE INTO app_metadata (key, value) VALUES (?1, ?2)");
    if (!mark) return fail(mark.error());
    (*mark)->bind(1, std::string_view(kKey)).bind(2, std::string_view(kReader));
    if (auto r = (*mark)->run(); !r) return fail(r.error());
    return tx->commit();
}

Status record_calendar_sync(EventStore& store, int64_t calendar_id, const SyncResult& result) {
    auto& conn = store.connection();
    // Success and failure share one statement, told apart by whether ?3 is NULL. With failures at
    // 2, an error makes it 3 and stores the retry time; a success sets it to 0 and clears the
    // retry time, even if the result carries one.
    auto s = conn.cached(
        "UPDATE sync_calendars SET last_sync_at = ?2, last_error = ?3,"
        " failures = CASE WHEN ?3 IS NULL THEN 0 ELSE failures + 1 END,"
        " retry_at = CASE WHEN ?3 IS NULL THEN NULL ELSE ?4 END WHERE calendar_id = ?1");
    if (!s) return fail(s.error());
    (*s)->bind(1, calendar_id).bind(2, format_timestamp(result.at)).bind(3, result.error);
    bind_opt(**s, 4, result.retry_at);
    return update_one(conn, **s, calendar_name(calendar_id));
}

Result<std::vector<RemoteObject>> list_remote_objects(EventStore& store, int64_t calendar_id) {
    // Sorted by href, so the order is the same at each call. The ETag may be empty, as
    // refetch_remote_calendars_once leaves it, and so may the UID.
    auto s =
        store.connection().cached("SELECT href, etag, uid FROM remote_objects WHERE calendar_id = ?1 ORDER BY href");
    if (!s) return fail(s.error());
    (*s)->bind(1, calendar_id);
    std::vector<RemoteObject> out;
    for (;;) {
        auto row = (*s)->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        out.push_back(RemoteObject{(*s)->text(0), (*s)->opt_text(1), (*s)->opt_text(2)});
    }
    return out;
}

Result<ReplaceOutcome> replace_remote_resource(EventStore& store, int64_t calendar_id, RemoteResource resource,
                                               bool overwrite_dirty) {
    for (const auto& e : resource.events) {
        // series_uid strips the moved-instance part, so a series and its moved instances pass as
        // one UID. Checked before the transaction opens, so a mixed resource costs no lock and
        // changes nothing.
        if (series_uid(e.uid) != resource.uid)
            return fail(AppError::caldav("resource " + resource.href + " holds more than one UID"));
    }
    auto& conn = store.connection();
    auto tx = sql::Transaction::begin_write(conn);
    if (!tx) return fail(tx.error());
    auto source = calendar_source(conn, calendar_id);
    if (!source) return fail(source.error());
    // The href may have held another UID before. If it held a and now brings b, the families are b
    // and a, and the rows of a have to go as well.
    auto old_uid = recorded_uid(conn, calendar_id, resource.href);
    if (!old_uid) return fail(old_uid.error());
    std::vector<std::string> families{resource.uid};
    if (*old_uid && **old_uid != resource.uid) families.push_back(**old_uid);
    // Both families are checked before the first delete. One edited row is enough to keep
    // everything: the return drops the transaction and the new version is not recorded, so the
    // caller can settle the conflict first.
    if (!overwrite_dirty) {
        for (const auto& uid : families) {
            auto dirty = family_dirty(conn, calendar_id, uid);
            if (!dirty) return fail(dirty.error());
            if (*dirty) return ReplaceOutcome::DirtyRowsKept;
        }
    }
    // Rows that come again are spared by the delete, which would take their reminders along by
    // cascade. A moved instance the server dropped is not in this list and goes. With no events in
    // the resource the list is empty, and the whole family is deleted.
    std::vector<std::string> keep;
    for (const auto& e : resource.events) keep.push_back(e.uid);
    for (const auto& uid : families) {
        if (auto r = delete_family_except(conn, calendar_id, uid, keep); !r) return fail(r.error());
    }
    // The place, source and version come from the calendar and the resource, not from the parsed
    // event. Clearing both flags makes the row count as equal to the server's, also where
    // overwrite_dirty replaced a local edit.
    for (auto& e : resource.events) {
        e.calendar_id = calendar_id;
        e.source = *source;
        e.remote_url = resource.href;
        e.external_etag = resource.etag;
        e.dirty = false;
        e.deleted = false;
        if (auto r = store.upsert_event(e); !r) return fail(r.error());
    }
    // After the rows and in the same transaction, so a recorded ETag always stands for rows that
    // were stored.
    if (auto r = record_object(conn, calendar_id, resource); !r) return fail(r.error());
    if (auto r = tx->commit(); !r) return fail(r.error());
    return ReplaceOutcome::Replaced;
}

Result<std::optional<int64_t>> remove_remote_resource(EventStore& store, int64_t calendar_id, const std::string& href,
                                                      bool overwrite_dirty) {
    auto& conn = store.connection();
    auto tx = sql::Transaction::begin_write(conn);
    if (!tx) return fail(tx.error());
    auto uid = recorded_uid(conn, calendar_id, href);
    if (!uid) return fail(uid.error());
    int64_t removed = 0;
    // Without a recorded UID there are no rows to look for; the href's record is still deleted
    // below and the result is 0.
    if (*uid) {
        if (!overwrite_dirty) {
            auto dirty = family_dirty(conn, calendar_id, **uid);
            if (!dirty) return fail(dirty.error());
            // Empty means edited rows were kept and nothing was removed, which the caller must
            // tell apart from 0.
            if (*dirty) return std::optional<int64_t>{};
        }
        // Nothing is kept, so the series row and its moved instances all go, and each counts in
        // the result.
        auto r = delete_family_except(conn, calendar_id, **uid, {});
        if (!r) return fail(r.error());
        removed = *r;
    }
    auto s = conn.cached("DELETE FROM remote_objects WHERE calendar_id = ?1 AND href = ?2");
    if (!s) return fail(s.error());
    (*s)->bind(1, calendar_id).bind(2, href);
    if (auto r = (*s)->run(); !r) return fail(r.error());
    if (auto r = tx->commit(); !r) return fail(r.error());
    return std::optional<int64_t>{removed};
}

// Soft-deleted rows are included, as their deletion has yet to be sent. The two queries must
// choose the same events: a reminder whose event the first one leaves out is dropped.
Result<std::vector<CalendarEvent>> dirty_events(EventStore& store, int64_t calendar_id) {
    return read_events(store,
                       "SELECT " EVENT_COLUMNS
                       " FROM events WHERE calendar_id = ?1 AND dirty = 1"
                       " ORDER BY id",
                       "SELECT r.id, r.event_id, r.minutes_before, r.fired_at FROM reminders r"
                       " JOIN events e ON e.id = r.event_id WHERE e.calendar_id = ?1 AND e.dirty = 1"
                       " ORDER BY r.event_id, r.minutes_before",
                       calendar_id, std::nullopt);
}

// The series and its moved instances, soft-deleted ones included; a caller that wants only live
// rows filters them, as keep_conflict_copy does.
Result<std::vector<CalendarEvent>> family_events(EventStore& store, int64_t calendar_id, const std::string& uid) {
    return read_events(store,
                       "SELECT " EVENT_COLUMNS
                       " FROM events WHERE calendar_id = ?1 AND " UID_FAMILY("uid", "?2", "?3") " ORDER BY id",
                       "SELECT r.id, r.event_id, r.minutes_before, r.fired_at FROM reminders r"
                       " JOIN events e ON e.id = r.event_id WHERE e.calendar_id = ?1"
                       " AND " UID_FAMILY("e.uid", "?2", "?3") " ORDER BY r.event_id, r.minutes_before",
                       calendar_id, uid);
}

Result<int64_t> confirm_push(EventStore& store, int64_t calendar_id, const RemoteResource& resource,
                             const std::vector<SentRow>& rows) {
    auto& conn = store.connection();
    auto tx = sql::Transaction::begin_write(conn);
    if (!tx) return fail(tx.error());
    // The new ETag goes to every row, an edited one too: its next push must
    // name the version the server now holds.
    auto s = conn.cached(
        "UPDATE events SET external_etag = ?3, remote_url = ?4,"
        " dirty = CASE WHEN updated_at = ?5 THEN 0 ELSE dirty END"
        " WHERE id = ?1 AND calendar_id = ?2 RETURNING dirty");
    if (!s) return fail(s.error());
    int64_t still_dirty = 0;
    for (const auto& row : rows) {
        (*s)->bind(1, row.event_id)
            .bind(2, calendar_id)
            .bind(3, resource.etag)
            .bind(4, resource.href)
            .bind(5, format_timestamp(row.updated_at));
        auto r = (*s)->step();
        if (!r) return fail(r.error());
        // No row comes back when the event was deleted meanwhile or belongs to another calendar;
        // it is passed over and not counted.
        if (*r) {
            if ((*s)->int64(0) != 0) still_dirty++;
            // Steps past the returned row so the UPDATE finishes; a write still in progress would
            // make the commit fail.
            if (auto done = (*s)->run(); !done) return fail(done.error());
        }
        (*s)->reset();
    }
    // Records the version the server now holds, even if some rows were edited again meanwhile.
    if (auto r = record_object(conn, calendar_id, resource); !r) return fail(r.error());
    if (auto r = tx->commit(); !r) return fail(r.error());
    return still_dirty;
}

Result<bool> confirm_delete(EventStore& store, int64_t calendar_id, const std::string& href, const SentRow& row) {
    auto& conn = store.connection();
    auto tx = sql::Transaction::begin_write(conn);
    if (!tx) return fail(tx.error());
    // Deletes the row only if it is still soft-deleted and unchanged since it was sent. If it was
    // restored or edited during the request, it stays and the result is false.
    auto s = conn.cached("DELETE FROM events WHERE id = ?1 AND calendar_id = ?2 AND deleted = 1 AND updated_at = ?3");
    if (!s) return fail(s.error());
    (*s)->bind(1, row.event_id).bind(2, calendar_id).bind(3, format_timestamp(row.updated_at));
    if (auto r = (*s)->run(); !r) return fail(r.error());
    // Read before the next statement, whose own count would replace it.
    const bool removed = conn.changes() > 0;
    if (removed) {
        // The resource's record goes only when no row of its UID is left. If a moved instance was
        // deleted and its series remains, the resource still exists and its record with the ETag
        // is still needed.
        auto forget = conn.cached(
            "DELETE FROM remote_objects AS o WHERE o.calendar_id = ?1 AND o.href = ?2 AND NOT EXISTS"
            " (SELECT 1 FROM events e WHERE e.calendar_id = ?1 AND " UID_FAMILY("e.uid", "o.uid", "?3") ")");
        if (!forget) return fail(forget.error());
        (*forget)->bind(1, calendar_id).bind(2, href).bind(3, moved_key());
        if (auto r = (*forget)->run(); !r) return fail(r.error());
    }
    if (auto r = tx->commit(); !r) return fail(r.error());
    return removed;
}

Result<std::optional<std::string>> keep_conflict_copy(EventStore& store, int64_t calendar_id, const std::string& uid) {
    auto rows = family_events(store, calendar_id, uid);
    if (!rows) return fail(rows.error());
    // A row deleted here has no content worth keeping. If that leaves nothing, no copy is made and
    // the result is empty.
    std::erase_if(*rows, [](const CalendarEvent& e) { return e.deleted; });
    if (rows->empty()) return std::optional<std::string>{};
    auto local = store.local_calendar_id();
    if (!local) return fail(local.error());
    // One UID for the whole family, so that the copied moved instances still belong to the copied
    // series. It differs from the old UID, so the copy stays apart from the original rows, which
    // are not touched here.
    const std::string new_uid = new_uuid_v4();
    auto tx = sql::Transaction::begin_write(store.connection());
    if (!tx) return fail(tx.error());
    for (auto& e : *rows) {
        // A moved instance keeps its RECURRENCE-ID under the new UID.
        e.uid = new_uid + e.uid.substr(series_uid(e.uid).size());
        // Without an id the copy is a row of its own and does not stand for the original. The ETag
        // and URL are dropped because no server holds this copy, and it is not dirty because it
        // waits for no push.
        e.id.reset();
        e.calendar_id = *local;
        e.source = EventSource::Local;
        e.external_etag.reset();
        e.remote_url.reset();
        e.dirty = false;
        // The reminders still carry the ids of the original rows and would refer to those. Their
        // other fields are copied as read.
        for (auto& r : e.reminders) {
            r.id.reset();
            r.event_id.reset();
        }
        if (auto r = store.upsert_event(e); !r) return fail(r.error());
    }
    if (auto r = tx->commit(); !r) return fail(r.error());
    return std::optional<std::string>{new_uid};
}

Result<int64_t> append_sync_log(EventStore& store, const SyncLogEntry& entry) {
    auto& conn = store.connection();
    auto s = conn.cached(
        "INSERT INTO sync_log (account_id, calendar_id, started_at, finished_at, status, message)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!s) return fail(s.error());
    // Either id may be absent, for an entry not tied to one account or one calendar.
    bind_opt(**s, 1, entry.account_id);
    bind_opt(**s, 2, entry.calendar_id);
    (*s)->bind(3, format_timestamp(entry.started_at));
    // NULL for an entry with no finishing time.
    bind_opt(**s, 4, entry.finished_at);
    (*s)->bind(5, entry.status).bind(6, entry.message);
    if (auto r = (*s)->run(); !r) return fail(r.error());
    return sqlite3_last_insert_rowid(conn.handle());
}

Result<PendingSyncWork> pending_sync_work(EventStore& store) {
    // datetime() so that a row written by another program in another RFC 3339
    // form still compares by instant.
    auto s = store.connection().cached(
        "SELECT EXISTS (SELECT 1 FROM sync_calendars),"
        " (SELECT e.updated_at FROM events e JOIN calendars c ON c.id = e.calendar_id"
        "  WHERE e.dirty = 1 AND c.source = 'caldav' ORDER BY datetime(e.updated_at) DESC LIMIT 1)");
    if (!s) return fail(s.error());
    auto row = (*s)->step();
    if (!row) return fail(row.error());
    PendingSyncWork out;
    if (*row) {
        out.remote_calendars = (*s)->int64(0) != 0;
        // Empty when no event waits to be sent, since the inner query then gives NULL.
        out.latest_unsent_change = instant_column(**s, 1);
    }
    (*s)->reset();
    return out;
}

}  // namespace pellor
