/*
 * Stores a subscribed feed's events for one calendar and renames calendars. store_feed_events
 * first loads the stored rows into a map keyed by uid, then walks the feed and writes only events
 * whose content hash differs from the stored one or whose row was changed here. Rows and feed
 * validators share one write transaction, so an early return on an error leaves the calendar as it
 * was.
 */
#include "storage/feed_events.hpp"

#include <unordered_map>
#include <unordered_set>

#include "storage/sync_state.hpp"

namespace pellor {

namespace {

struct StoredRow {
    int64_t id = 0;
    // Empty when the row has no hash; such a row never counts as unchanged.
    std::optional<std::string> hash;
    bool clean = true;  // neither soft-deleted nor edited here
};

Result<std::unordered_map<std::string, StoredRow>> stored_rows(sql::Connection& conn, int64_t calendar_id) {
    auto s = conn.cached("SELECT id, uid, external_etag, deleted, dirty FROM events WHERE calendar_id = ?1");
    if (!s) return fail(s.error());
    (*s)->bind(1, calendar_id);
    std::unordered_map<std::string, StoredRow> out;
    for (;;) {
        auto row = (*s)->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        out.emplace((*s)->text(1),
                    StoredRow{(*s)->int64(0), (*s)->opt_text(2), (*s)->int64(3) == 0 && (*s)->int64(4) == 0});
    }
    return out;
}

}  // namespace

Result<FeedChanges> store_feed_events(EventStore& store, int64_t calendar_id, std::vector<CalendarEvent> events,
                                      const FeedValidators& validators) {
    auto& conn = store.connection();
    auto tx = sql::Transaction::begin_write(conn);
    if (!tx) return fail(tx.error());
    auto stored = stored_rows(conn, calendar_id);
    if (!stored) return fail(stored.error());
    FeedChanges changes;
    std::unordered_set<std::string> seen;
    for (auto& e : events) {
        // A feed that repeats a key gets its first version, as a reader of
        // the file from the top would.
        if (!seen.insert(e.uid).second) continue;
        auto it = stored->find(e.uid);
        // Skipping needs a clean row and a stored hash equal to the feed's. With a at h1 and b at
        // h2 stored, a feed of a at h1, b at h3 and a new c writes two rows.
        if (it != stored->end() && it->second.clean && it->second.hash && it->second.hash == e.external_etag) continue;
        e.id.reset();
        e.calendar_id = calendar_id;
        e.source = EventSource::Ics;
        e.dirty = false;
        e.deleted = false;
        if (auto r = store.upsert_event(e); !r) return fail(r.error());
        changes.written++;
    }
    auto del = conn.cached("DELETE FROM events WHERE id = ?1");
    if (!del) return fail(del.error());
    for (const auto& [uid, row] : *stored) {
        if (seen.contains(uid)) continue;
        (*del)->bind(1, row.id);
        if (auto r = (*del)->run(); !r) return fail(r.error());
        changes.removed++;
    }
    // Stored together with the rows: validators saved without them would let the server answer
    // "not modified" to a client lacking the events. A calendar without a sync row fails here,
    // which undoes the whole store.
    if (auto r = set_feed_validators(store, calendar_id, validators.etag, validators.last_modified); !r)
        return fail(r.error());
    if (auto r = tx->commit(); !r) return fail(r.error());
    return changes;
}

Status rename_calendar(EventStore& store, int64_t calendar_id, const std::string& name) {
    auto& conn = store.connection();
    auto s = conn.cached("UPDATE calendars SET name = ?2 WHERE id = ?1");
    if (!s) return fail(s.error());
    (*s)->bind(1, calendar_id).bind(2, name);
    if (auto r = (*s)->run(); !r) return fail(r.error());
    // SQLite counts matched rows, so giving a calendar its present name still succeeds.
    if (conn.changes() == 0)
        return fail(AppError::database(SQLITE_NOTFOUND, "calendar " + std::to_string(calendar_id) + " not found"));
    return {};
}

}  // namespace pellor
