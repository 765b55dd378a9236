#pragma once
// What the store keeps for remote calendars: accounts, the calendars they and
// the subscriptions bring, what the server holds of each, the rows waiting to
// be pushed and the sync log. Every write is one short transaction, so a sync
// never holds the file across network I/O.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calendar/event.hpp"
#include "calendar/time.hpp"
#include "storage/database.hpp"
#include "support/error.hpp"

namespace pellor {

struct NewAccount {
    std::string name;        // "USER at HOST"
    std::string server_url;  // as the user gave it, without user info
    std::string username;
    std::string secret_lookup;  // where the password is, never the password
};

struct AccountRecord {
    int64_t id = 0;
    std::string name;
    std::string server_url;
    std::string username;
    std::string secret_lookup;
    bool sync_enabled = true;
    std::optional<Instant> last_sync_at;
    std::optional<std::string> last_error;
    int64_t calendar_count = 0;
    bool operator==(const AccountRecord&) const = default;
};

Result<int64_t> add_account(EventStore& store, const NewAccount& account);
// By id.
Result<std::vector<AccountRecord>> list_accounts(EventStore& store);
Result<std::optional<AccountRecord>> get_account(EventStore& store, int64_t account_id);
// Removes the account's calendars with everything in them and the account
// row, in one transaction; the removed account, or none when there was none.
Result<std::optional<AccountRecord>> remove_account(EventStore& store, int64_t account_id);
// A success clears the last error.
Status record_account_sync(EventStore& store, int64_t account_id, Instant at, std::optional<std::string> error);

struct NewRemoteCalendar {
    std::optional<int64_t> account_id;  // none: a subscription
    std::string name;
    std::string remote_url;  // the collection or the feed
    std::optional<std::string> color;
};

struct RemoteCalendar {
    int64_t calendar_id = 0;
    std::optional<int64_t> account_id;
    std::string name;
    EventSource source = EventSource::CalDav;
    std::string remote_url;
    std::optional<std::string> color;
    bool enabled = true;
    std::optional<std::string> sync_token;
    std::optional<std::string> ctag;
    std::optional<std::string> http_etag;
    std::optional<std::string> http_last_modified;
    std::optional<Instant> last_sync_at;
    std::optional<std::string> last_error;
    int64_t failures = 0;
    std::optional<Instant> retry_at;
    bool is_subscription() const { return !account_id; }
    bool operator==(const RemoteCalendar&) const = default;
};

// A calendars row ('caldav' for an account, 'ics' for a subscription) and its
// sync state together; the new calendar's id.
Result<int64_t> add_remote_calendar(EventStore& store, const NewRemoteCalendar& calendar);
// Every remote calendar, by id; with an account, only that account's.
Result<std::vector<RemoteCalendar>> list_remote_calendars(EventStore& store,
                                                          std::optional<int64_t> account_id = std::nullopt);
Result<std::optional<RemoteCalendar>> get_remote_calendar(EventStore& store, int64_t calendar_id);
// Removes the calendar with its events; false when it is not a remote one.
Result<bool> remove_remote_calendar(EventStore& store, int64_t calendar_id);

// None forgets the value (a token the server refused, say).
Status set_sync_token(EventStore& store, int64_t calendar_id, const std::optional<std::string>& token);
Status set_ctag(EventStore& store, int64_t calendar_id, const std::optional<std::string>& ctag);
Status set_feed_validators(EventStore& store, int64_t calendar_id, const std::optional<std::string>& etag,
                           const std::optional<std::string>& last_modified);

// Once per store: every remote calendar is fetched whole at its next sync,
// so rows stored by an older build from what servers and feeds hold are
// read again by today's import (a series written in UTC used to be kept as
// floating). Rows changed here and not yet sent keep their resource's ETag,
// so the refetch never reads them as a conflict.
Status refetch_remote_calendars_once(EventStore& store);

struct SyncResult {
    Instant at{};
    std::optional<std::string> error;  // none: it succeeded
    std::optional<Instant> retry_at;   // not before then, after a failure
};
// A failure counts one more failure in a row; a success resets the count and
// forgets the error and the retry time.
Status record_calendar_sync(EventStore& store, int64_t calendar_id, const SyncResult& result);

struct RemoteObject {
    std::string href;
    std::optional<std::string> etag;
    std::optional<std::string> uid;
    bool operator==(const RemoteObject&) const = default;
};
// By href.
Result<std::vector<RemoteObject>> list_remote_objects(EventStore& store, int64_t calendar_id);

// One server resource as pulled: the rows of one UID (the series or single
// event and its moved instances).
struct RemoteResource {
    std::string href;
    std::optional<std::string> etag;
    std::string uid;
    std::vector<CalendarEvent> events;
};
enum class ReplaceOutcome { Replaced, DirtyRowsKept };
// Replaces every row of the resource's UID in the calendar by its events and
// records the resource, in one transaction. Rows that stay keep their ids
// (and their reminders' fired state); the rows get the calendar's source, the
// href as remote_url, the ETag and clean flags. With a row of that UID
// changed here and not `overwrite_dirty`, nothing is written: that is a
// conflict for the caller to settle.
Result<ReplaceOutcome> replace_remote_resource(EventStore& store, int64_t calendar_id, RemoteResource resource,
                                               bool overwrite_dirty = false);
// The resource is gone from the server: its rows and its record go; the
// number of event rows removed. With a row of its UID changed here and not
// `overwrite_dirty`, nothing is removed and the result is none.
Result<std::optional<int64_t>> remove_remote_resource(EventStore& store, int64_t calendar_id, const std::string& href,
                                                      bool overwrite_dirty = false);

// Rows changed here since the last sync, soft-deleted ones included, with
// their reminders.
Result<std::vector<CalendarEvent>> dirty_events(EventStore& store, int64_t calendar_id);

// Every row of a UID in the calendar (series and moved instances, soft-deleted
// ones too), with their reminders: what one resource is written from.
Result<std::vector<CalendarEvent>> family_events(EventStore& store, int64_t calendar_id, const std::string& uid);

// A row as it was sent: its updated_at tells whether it changed since.
struct SentRow {
    int64_t event_id = 0;
    Instant updated_at{};
};
// The server took the resource: every row sent gets its href and the new
// ETag, and stays dirty only when it was edited after it was sent. Returns
// how many rows stay dirty.
Result<int64_t> confirm_push(EventStore& store, int64_t calendar_id, const RemoteResource& resource,
                             const std::vector<SentRow>& rows);
// The server deleted it (or it was gone already): the soft-deleted row goes,
// unless it was edited after it was sent; its resource record goes with the
// last row of the UID. Whether the row was removed.
Result<bool> confirm_delete(EventStore& store, int64_t calendar_id, const std::string& href, const SentRow& row);

// Copies the rows of a UID (series and moved instances, with their
// reminders) into the Local calendar under a new UID, as local rows that are
// not dirty; the new UID, or none when there was nothing to copy.
Result<std::optional<std::string>> keep_conflict_copy(EventStore& store, int64_t calendar_id, const std::string& uid);

struct SyncLogEntry {
    std::optional<int64_t> account_id;
    std::optional<int64_t> calendar_id;
    Instant started_at{};
    std::optional<Instant> finished_at;
    std::string status;  // "ok", "error", "conflict" and the like
    std::optional<std::string> message;
};
Result<int64_t> append_sync_log(EventStore& store, const SyncLogEntry& entry);

// What the reminder service asks at each tick: whether any remote calendar
// exists, and when the latest change not yet sent to a CalDAV server was made.
struct PendingSyncWork {
    bool remote_calendars = false;
    std::optional<Instant> latest_unsent_change;
};
Result<PendingSyncWork> pending_sync_work(EventStore& store);

}  // namespace pellor
