#include "sync/caldav_sync.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "calendar/occurrences.hpp"
#include "ical/export.hpp"
#include "ical/import.hpp"

namespace pellor {
namespace {

constexpr std::chrono::seconds kFirstRetry{60};
constexpr std::chrono::seconds kLongestRetry{6 * 3600};
// A server that keeps saying "more" is not followed for ever.
constexpr int kMaxTruncatedRounds = 100;

std::optional<std::string> non_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// A resource name of the UID's own characters when they are plain, so the
// server's files stay readable; a fresh UUID otherwise.
std::string resource_name(const std::string& uid) {
    const bool plain = !uid.empty() && uid.size() <= 120 && std::all_of(uid.begin(), uid.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
    return (plain ? uid : new_uuid_v4()) + ".ics";
}

class CalendarSync {
public:
    CalendarSync(EventStore& store, CalDavClient& client, const RemoteCalendar& calendar, ServerUrl url)
        : store_(store), client_(client), calendar_(calendar), url_(std::move(url)) {}

    Status pull();
    Status push();

    int64_t pulled = 0, pushed = 0, removed = 0, conflicts = 0;

private:
    int64_t id() const { return calendar_.calendar_id; }
    Result<std::map<std::string, RemoteObject>> known_objects();
    Result<bool> pull_changes();
    Result<bool> pull_whole_report();
    Status pull_listing();
    Status apply_listing(const std::vector<RemoteItem>& items);
    Status fetch_and_apply(const std::vector<RemoteItem>& items);
    Status apply(const FetchedResource& fetched, bool overwrite_dirty);
    Status remove_gone(const std::string& href, const std::optional<std::string>& uid);
    Status settle_conflict(const std::string& uid, const std::string& why);
    Status push_family(const std::string& uid);
    Status push_deletion(const std::string& uid, const std::optional<std::string>& href,
                         const std::optional<std::string>& etag, const std::vector<SentRow>& rows);
    Status take_server_version(const std::string& uid, const ServerUrl& target);
    ServerUrl new_resource_url(const std::string& uid) const;

    EventStore& store_;
    CalDavClient& client_;
    const RemoteCalendar& calendar_;
    ServerUrl url_;
};

Result<std::map<std::string, RemoteObject>> CalendarSync::known_objects() {
    auto objects = list_remote_objects(store_, id());
    if (!objects) return fail(objects.error());
    std::map<std::string, RemoteObject> out;
    for (auto& o : *objects) out.emplace(o.href, std::move(o));
    return out;
}

Status CalendarSync::pull() {
    auto state = client_.calendar_state(url_);
    if (!state) return fail(state.error());
    if (state->sync_collection && calendar_.sync_token) {
        auto done = pull_changes();
        if (!done) return fail(done.error());
        if (*done) return {};
        // The server forgot where we were: start over from a listing.
        if (auto r = set_sync_token(store_, id(), std::nullopt); !r) return r;
    } else if (!state->ctag.empty() && calendar_.ctag == state->ctag) {
        return {};
    }
    if (state->sync_collection) {
        auto whole = pull_whole_report();
        if (!whole) return fail(whole.error());
        if (*whole) return set_ctag(store_, id(), non_empty(state->ctag));
    }
    if (auto r = pull_listing(); !r) return r;
    // Both were read before the listing, so a change made meanwhile shows
    // up again next time rather than never.
    if (state->sync_collection) {
        if (auto r = set_sync_token(store_, id(), non_empty(state->sync_token)); !r) return r;
    }
    return set_ctag(store_, id(), non_empty(state->ctag));
}

// False when the server no longer takes the token.
Result<bool> CalendarSync::pull_changes() {
    std::string token = *calendar_.sync_token;
    for (int round = 0; round < kMaxTruncatedRounds; ++round) {
        auto changes = client_.sync_collection(url_, token);
        if (!changes) return fail(changes.error());
        if (changes->token_invalid) return false;
        auto known = known_objects();
        if (!known) return fail(known.error());
        std::vector<RemoteItem> todo;
        for (const auto& item : changes->changed) {
            // Our own pushes come back here with the ETag we already hold.
            auto it = known->find(item.href);
            if (it == known->end() || it->second.etag != item.etag) todo.push_back(item);
        }
        if (auto r = fetch_and_apply(todo); !r) return fail(r.error());
        for (const auto& href : changes->removed) {
            auto it = known->find(href);
            if (it == known->end()) continue;
            if (auto r = remove_gone(href, it->second.uid); !r) return fail(r.error());
        }
        if (!changes->token.empty()) {
            token = changes->token;
            if (auto r = set_sync_token(store_, id(), token); !r) return fail(r.error());
        }
        if (!changes->truncated) break;
    }
    return true;
}

// The whole collection with a fresh token, in one report: a server like
// Radicale answers it in half the time of a listing, and the token comes with
// it. False when the server would not give the whole of it that way (the
// listing does it then).
Result<bool> CalendarSync::pull_whole_report() {
    auto changes = client_.sync_collection(url_, "");
    if (!changes) return fail(changes.error());
    if (changes->token_invalid || changes->truncated || changes->token.empty()) return false;
    if (auto r = apply_listing(changes->changed); !r) return fail(r.error());
    if (auto r = set_sync_token(store_, id(), changes->token); !r) return fail(r.error());
    return true;
}

Status CalendarSync::pull_listing() {
    auto items = client_.list(url_);
    if (!items) return fail(items.error());
    return apply_listing(*items);
}

// Every resource the server holds: fetch what is new or changed, drop what
// it no longer lists.
Status CalendarSync::apply_listing(const std::vector<RemoteItem>& items) {
    auto objects = list_remote_objects(store_, id());
    if (!objects) return fail(objects.error());
    if (items.empty() && !objects->empty()) {
        // A server that lost its data (or a proxy answering for it) would
        // otherwise empty the calendar here too.
        return fail(AppError::caldav("the server lists no events in " + calendar_.name + ", which holds " +
                                     std::to_string(objects->size()) +
                                     " here; not syncing it, so nothing is deleted by mistake"));
    }
    std::set<std::string> listed;
    std::vector<RemoteItem> todo;
    std::map<std::string, const RemoteObject*> known;
    for (const auto& o : *objects) known.emplace(o.href, &o);
    for (const auto& item : items) {
        listed.insert(item.href);
        auto it = known.find(item.href);
        if (it == known.end() || it->second->etag != item.etag) todo.push_back(item);
    }
    if (auto r = fetch_and_apply(todo); !r) return r;
    for (const auto& o : *objects) {
        if (listed.contains(o.href)) continue;
        if (auto r = remove_gone(o.href, o.uid); !r) return r;
    }
    return {};
}

Status CalendarSync::fetch_and_apply(const std::vector<RemoteItem>& items) {
    if (items.empty()) return {};
    std::vector<std::string> hrefs;
    std::map<std::string, std::string> listed_etag;
    for (const auto& item : items) {
        hrefs.push_back(item.href);
        listed_etag.emplace(item.href, item.etag);
    }
    auto fetched = client_.multiget(url_, hrefs);
    if (!fetched) return fail(fetched.error());
    // A commit of the store's rollback journal costs several disk syncs, so
    // one per resource made a first sync of a thousand events take seconds;
    // one per batch keeps each write lock short and the syncs few. Each
    // resource still stands alone inside it (a savepoint), so a conflict
    // undoes only its own rows.
    for (std::size_t first = 0; first < fetched->size(); first += kMultigetBatch) {
        auto tx = sql::Transaction::begin_write(store_.connection());
        if (!tx) return fail(tx.error());
        const int64_t pulled_before = pulled;
        // A failure rolls the batch back: its resources were not pulled.
        auto undo_count = [&](Status r) {
            pulled = pulled_before;
            return r;
        };
        for (std::size_t i = first; i < std::min(fetched->size(), first + kMultigetBatch); ++i) {
            auto& f = (*fetched)[i];
            // A server that leaves the ETag out of the report gave it in the
            // listing.
            if (f.etag.empty())
                if (auto it = listed_etag.find(f.href); it != listed_etag.end()) f.etag = it->second;
            if (auto r = apply(f, false); !r) return undo_count(r);
        }
        if (auto r = tx->commit(); !r) return undo_count(fail(r.error()));
    }
    return {};
}

// One resource, in a transaction of its own (a savepoint inside a batch's).
Status CalendarSync::apply(const FetchedResource& fetched, bool overwrite_dirty) {
    auto events = parse_ics_text(fetched.data, id(), now_utc());
    if (!events) {
        // One unreadable resource must not stop the calendar for good.
        auto logged = append_sync_log(store_, {calendar_.account_id, id(), now_utc(), now_utc(), "error",
                                               fetched.href + " skipped: " + events.error().display()});
        if (!logged) return fail(logged.error());
        return {};
    }
    if (events->empty()) return {};  // a to-do or a journal entry: not ours to keep
    const std::string uid(series_uid(events->front().uid));
    RemoteResource resource{fetched.href, non_empty(fetched.etag), uid, {}};
    for (auto& e : *events)
        if (series_uid(e.uid) == uid) resource.events.push_back(std::move(e));
    auto replaced = replace_remote_resource(store_, id(), resource, overwrite_dirty);
    if (!replaced) return fail(replaced.error());
    if (*replaced == ReplaceOutcome::DirtyRowsKept) {
        if (auto r = settle_conflict(uid, "changed on the server and here"); !r) return r;
        replaced = replace_remote_resource(store_, id(), std::move(resource), true);
        if (!replaced) return fail(replaced.error());
    }
    pulled++;
    return {};
}

Status CalendarSync::remove_gone(const std::string& href, const std::optional<std::string>& uid) {
    auto gone = remove_remote_resource(store_, id(), href, false);
    if (!gone) return fail(gone.error());
    if (!*gone) {
        if (uid) {
            if (auto r = settle_conflict(*uid, "deleted on the server, changed here"); !r) return r;
        }
        gone = remove_remote_resource(store_, id(), href, true);
        if (!gone) return fail(gone.error());
    }
    removed++;
    return {};
}

// The server's version wins; the one made here lives on in the Local
// calendar under a new UID.
Status CalendarSync::settle_conflict(const std::string& uid, const std::string& why) {
    auto copy = keep_conflict_copy(store_, id(), uid);
    if (!copy) return fail(copy.error());
    conflicts++;
    std::string message = calendar_.name + ": " + uid + " " + why + "; the server's version is kept";
    if (*copy) message += ", the version made here is in the Local calendar as " + **copy;
    auto logged = append_sync_log(store_, {calendar_.account_id, id(), now_utc(), now_utc(), "conflict", message});
    if (!logged) return fail(logged.error());
    return {};
}

Status CalendarSync::push() {
    auto dirty = dirty_events(store_, id());
    if (!dirty) return fail(dirty.error());
    std::vector<std::string> uids;
    for (const auto& e : *dirty) {
        std::string uid(series_uid(e.uid));
        if (std::find(uids.begin(), uids.end(), uid) == uids.end()) uids.push_back(std::move(uid));
    }
    for (const auto& uid : uids)
        if (auto r = push_family(uid); !r) return r;
    return {};
}

ServerUrl CalendarSync::new_resource_url(const std::string& uid) const {
    ServerUrl url = url_;
    if (!url.path.ends_with('/')) url.path += '/';
    url.path += resource_name(uid);
    url.query.clear();
    return url;
}

Status CalendarSync::push_family(const std::string& uid) {
    auto rows = family_events(store_, id(), uid);
    if (!rows) return fail(rows.error());
    std::vector<CalendarEvent> live;
    std::vector<SentRow> sent, deleted;
    std::optional<std::string> href, etag;
    for (auto& e : *rows) {
        if (!href && e.remote_url) {
            href = e.remote_url;
            etag = e.external_etag;
        }
        if (e.deleted) {
            deleted.push_back({*e.id, e.updated_at});
        } else {
            sent.push_back({*e.id, e.updated_at});
            live.push_back(std::move(e));
        }
    }
    if (live.empty()) return push_deletion(uid, href, etag, deleted);

    ServerUrl target = new_resource_url(uid);
    if (href) {
        auto parsed = parse_server_url(*href);
        if (!parsed) return fail(parsed.error());
        target = std::move(*parsed);
    }
    // Without the ETag of what the server holds, only a create is safe.
    auto written = client_.put(target, ics_from_events(live), href ? etag.value_or("") : "");
    if (!written) return fail(written.error());
    if (written->conflict) return take_server_version(uid, target);
    std::string new_etag = written->etag;
    if (new_etag.empty()) {
        // Some servers change what they store and so give no ETag: ask.
        const std::string one[] = {target.text()};
        auto fetched = client_.multiget(url_, one);
        if (!fetched) return fail(fetched.error());
        if (!fetched->empty()) new_etag = fetched->front().etag;
    }
    RemoteResource resource{target.text(), non_empty(new_etag), uid, {}};
    if (auto r = confirm_push(store_, id(), resource, sent); !r) return fail(r.error());
    // A moved instance deleted here is simply left out of what was sent.
    for (const auto& row : deleted)
        if (auto r = confirm_delete(store_, id(), resource.href, row); !r) return fail(r.error());
    pushed++;
    return {};
}

Status CalendarSync::push_deletion(const std::string& uid, const std::optional<std::string>& href,
                                   const std::optional<std::string>& etag, const std::vector<SentRow>& rows) {
    if (href) {
        auto target = parse_server_url(*href);
        if (!target) return fail(target.error());
        auto done = client_.remove(*target, etag.value_or(""));
        if (!done) return fail(done.error());
        if (done->conflict) return take_server_version(uid, *target);
        pushed++;
    }
    for (const auto& row : rows)
        if (auto r = confirm_delete(store_, id(), href.value_or(""), row); !r) return fail(r.error());
    return {};
}

// A 412: someone else wrote the resource since we last saw it.
Status CalendarSync::take_server_version(const std::string& uid, const ServerUrl& target) {
    if (auto r = settle_conflict(uid, "was written on the server meanwhile"); !r) return r;
    const std::string one[] = {target.text()};
    auto fetched = client_.multiget(url_, one);
    if (!fetched) return fail(fetched.error());
    if (fetched->empty()) return remove_gone(target.text(), uid);
    pulled--;  // counted as a conflict, not as a pull
    return apply(fetched->front(), true);
}

}  // namespace

std::chrono::seconds retry_delay(int64_t failures_in_a_row, std::optional<std::chrono::seconds> retry_after) {
    std::chrono::seconds delay = kLongestRetry;
    if (failures_in_a_row <= 1) {
        delay = kFirstRetry;
    } else if (failures_in_a_row < 20) {
        delay = std::min(kLongestRetry, kFirstRetry * (int64_t{1} << (failures_in_a_row - 1)));
    }
    if (retry_after && *retry_after > delay) delay = std::min(*retry_after, std::chrono::seconds(24 * 3600));
    return delay;
}

CalendarSyncReport sync_caldav_calendar(EventStore& store, CalDavClient& client, const RemoteCalendar& calendar) {
    CalendarSyncReport report;
    report.calendar_id = calendar.calendar_id;
    report.name = calendar.name;
    const Instant started = now_utc();
    Status status = [&]() -> Status {
        auto url = parse_server_url(calendar.remote_url);
        if (!url) return fail(url.error());
        CalendarSync sync(store, client, calendar, std::move(*url));
        Status s = sync.pull();
        if (s) s = sync.push();
        report.pulled = sync.pulled;
        report.pushed = sync.pushed;
        report.removed = sync.removed;
        report.conflicts = sync.conflicts;
        return s;
    }();
    SyncResult result{now_utc(), std::nullopt, std::nullopt};
    if (!status) {
        report.error = status.error().display();
        result.error = report.error;
        result.retry_at = result.at + retry_delay(calendar.failures + 1, client.retry_after());
    }
    // The report stands even when the store cannot take its record: the
    // failure is in the report then.
    if (auto r = record_calendar_sync(store, calendar.calendar_id, result); !r && !report.error)
        report.error = r.error().display();
    auto logged = append_sync_log(store, {calendar.account_id, calendar.calendar_id, started, result.at,
                                          report.error ? "error" : "ok", report.line()});
    if (!logged && !report.error) report.error = logged.error().display();
    return report;
}

}  // namespace pellor
