/*
 * Exercises the stored side of calendar synchronisation: accounts, remote calendars, the resources
 * they hold, pushes, deletes, conflict copies and the log. Tests act through free functions that
 * take the store, then read the same file through a second, raw connection, so they see what was
 * really written. The raw connection also brings about states that are awkward to reach otherwise,
 * such as an edit made while a push is under way. An event's dirty flag and its updated_at tie the
 * steps together: they decide what is sent, what may be overwritten and which confirmation counts.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "storage/database.hpp"
#include "storage/sync_state.hpp"
#include "raw_db.hpp"
#include "temp_dir.hpp"

using namespace pellor;
using namespace std::chrono;
using pellor::test::RawDb;
using pellor::test::TempDir;

namespace {

using Rows = RawDb::Rows;

Instant at(int h, int m = 0) { return date_at_utc(year{2026} / 6 / 1, h, m); }

// Takes the value out of a result after recording any error as a test failure with its debug text.
template <class T>
T ok(Result<T> r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().debug());
    return std::move(*r);
}
// The overload for calls that return a status without a value, so both kinds read alike in the
// tests.
void ok(Status r) { EXPECT_TRUE(r) << (r ? "" : r.error().debug()); }

// The store is opened on db as a member, so db is declared before it. Its helpers build records
// that look as if they came from a server unless a test changes them.
class SyncStateTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path db = dir / "calendar.db";
    EventStore store = ok(EventStore::open(db));

    int64_t account(const std::string& user = "ann") {
        return ok(
            add_account(store, {user + " at dav.example.org", "https://dav.example.org/", user, "secret-service"}));
    }
    // Without an account the calendar is a subscription. The address is built from the name, so
    // two accounts can both have a "work" calendar with the same address.
    int64_t calendar(std::optional<int64_t> account_id, const std::string& name) {
        return ok(add_remote_calendar(store, {account_id, name, "https://dav.example.org/" + name + "/", "#ff0000"}));
    }
    CalendarEvent event(int64_t calendar_id, const std::string& uid, const std::string& title, int hour = 9) {
        auto e = CalendarEvent::create(calendar_id, title, at(hour));
        e.uid = uid;
        // Marks the event as having nothing to send; tests that need a local change set the flag
        // themselves.
        e.dirty = false;
        e.reminders = {{std::nullopt, std::nullopt, 10, std::nullopt}};
        return e;
    }
    int64_t save(CalendarEvent e) { return ok(store.upsert_event(e)); }
    // Builds one resource holding a main event and its moved instances, as a repeating event with
    // exceptions has. The first title belongs to the plain uid, so titles must not be empty.
    RemoteResource resource(int64_t cal, const std::string& uid, std::vector<std::string> titles,
                            const std::string& etag = "\"1\"") {
        RemoteResource r{"/" + uid + ".ics", etag, uid, {}};
        r.events.push_back(event(cal, uid, titles[0]));
        // The instance's uid is the main uid plus a suffix with its day: for "u" and i = 1 it is
        // "u#RECURRENCE-ID=20260601T090000Z". The day is a single digit after a 0, so this holds
        // for up to nine instances.
        for (size_t i = 1; i < titles.size(); i++)
            r.events.push_back(event(cal, uid + "#RECURRENCE-ID=2026060" + std::to_string(i) + "T090000Z", titles[i]));
        return r;
    }
    // Returns the columns that synchronisation touches as text, with a missing value as "NULL".
    // Ordering by uid puts a main event before its instances.
    Rows events_of(int64_t cal) {
        RawDb raw(db);
        return raw.rows(
            "SELECT uid, title, source, remote_url, external_etag, dirty, deleted FROM events"
            " WHERE calendar_id = " +
            std::to_string(cal) + " ORDER BY uid");
    }
};

TEST_F(SyncStateTest, AnOlderFileGainsTheSyncTablesOnceAndKeepsItsVersion) {
    // Made by the current schema without the tables, as files of earlier
    // builds are; the deliveries table is missing in one case too.
    for (const char* drop : {"DROP TABLE sync_calendars; DROP TABLE remote_objects; DROP INDEX events_unsent",
                             "DROP TABLE remote_objects; DROP TABLE reminder_deliveries"}) {
        {
            RawDb raw(db);
            raw.exec(drop);
            // The account is put in while tables are missing, to show below that existing rows are
            // usable after the upgrade.
            raw.exec(
                "INSERT INTO caldav_accounts (name, server_url, username, secret_lookup)"
                " VALUES ('x at h', 'https://h/', 'x', 'secret-service')");
        }
        EventStore reopened = ok(EventStore::open(db));
        // Counts the three tables and the index by name. Whichever of them a case dropped, opening
        // must bring the number back to 4.
        RawDb raw(db);
        EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name IN"
                          " ('sync_calendars', 'remote_objects', 'reminder_deliveries', 'events_unsent')"),
                  "4")
            << drop;
        EXPECT_EQ(raw.one("PRAGMA user_version"), "1");
        // Attaching a calendar to the account inserted earlier shows that the recreated tables
        // work and not merely exist.
        auto cal =
            ok(add_remote_calendar(reopened, {ok(list_accounts(reopened)).back().id, "Work", "https://h/w/", {}}));
        EXPECT_EQ(ok(get_remote_calendar(reopened, cal))->name, "Work");
        // Clears the round's rows but leaves calendar 1, the Local one, so the next case starts
        // from the same content.
        raw.exec("DELETE FROM calendars WHERE id <> 1; DELETE FROM caldav_accounts");
    }
    // With every table there, opening writes nothing.
    auto before = ok(store.file_change_counter());
    // The counter is itself optional; without this check two empty values would compare equal
    // below and prove nothing.
    ASSERT_TRUE(before);
    { EventStore again = ok(EventStore::open(db)); }
    EXPECT_EQ(ok(store.file_change_counter()), before);
}

TEST_F(SyncStateTest, AccountsAndTheirCalendarsAreListedAndRecorded) {
    const int64_t ann = account("ann");
    const int64_t bob = account("bob");
    const int64_t work = calendar(ann, "work");
    calendar(ann, "home");
    const int64_t feed = calendar(std::nullopt, "holidays");
    // A failure followed by a success: the later call moves last_sync_at to 11:00 and, having no
    // error, clears the stored one.
    ok(record_account_sync(store, ann, at(10), "CalDAV error: no"));
    ok(record_account_sync(store, ann, at(11), std::nullopt));

    auto accounts = ok(list_accounts(store));
    ASSERT_EQ(accounts.size(), 2u);
    // The trailing 2 is the number of calendars of the account, work and home. The subscription
    // has no account and counts for nobody.
    EXPECT_EQ(accounts[0], (AccountRecord{ann, "ann at dav.example.org", "https://dav.example.org/", "ann",
                                          "secret-service", true, at(11), std::nullopt, 2}));
    EXPECT_EQ(accounts[1].id, bob);
    EXPECT_EQ(accounts[1].calendar_count, 0);
    EXPECT_EQ(accounts[1].last_sync_at, std::nullopt);

    // The Local calendar is not in this list, so three entries are expected from the three added
    // above.
    auto all = ok(list_remote_calendars(store));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].source, EventSource::CalDav);
    EXPECT_EQ(all[0].color, "#ff0000");
    EXPECT_EQ(all[2].calendar_id, feed);
    EXPECT_TRUE(all[2].is_subscription());
    EXPECT_EQ(all[2].source, EventSource::Ics);
    EXPECT_EQ(ok(list_remote_calendars(store, ann)).size(), 2u);
    EXPECT_FALSE(add_remote_calendar(store, {999, "nobody's", "https://h/", {}})) << "no such account";

    // Sync state: tokens, validators, and failures counted until a success.
    ok(set_sync_token(store, work, "token-1"));
    ok(set_ctag(store, work, "ctag-1"));
    ok(set_feed_validators(store, feed, "\"abc\"", "Mon, 01 Jun 2026 09:00:00 GMT"));
    // Two failures in a row raise the count to 2, while error and retry time are those of the
    // latest attempt.
    ok(record_calendar_sync(store, work, {at(10), "network error: refused", at(12)}));
    ok(record_calendar_sync(store, work, {at(12), "network error: refused", at(14)}));
    // The token and ctag are read back after the failures to show that a failed run does not cost
    // the calendar its place in the synchronisation.
    auto failing = *ok(get_remote_calendar(store, work));
    EXPECT_EQ(failing.sync_token, "token-1");
    EXPECT_EQ(failing.ctag, "ctag-1");
    EXPECT_EQ(failing.failures, 2);
    EXPECT_EQ(failing.retry_at, at(14));
    EXPECT_EQ(failing.last_error, "network error: refused");
    // A retry time of 16:00 is passed along with the success and must be ignored: the checks below
    // expect no retry time and a failure count back at 0.
    ok(record_calendar_sync(store, work, {at(15), std::nullopt, at(16)}));
    // Passing no value erases the token, which a later reader sees as never having had one.
    ok(set_sync_token(store, work, std::nullopt));
    auto recovered = *ok(get_remote_calendar(store, work));
    EXPECT_EQ(recovered.failures, 0);
    EXPECT_EQ(recovered.retry_at, std::nullopt);
    EXPECT_EQ(recovered.last_error, std::nullopt);
    EXPECT_EQ(recovered.last_sync_at, at(15));
    EXPECT_EQ(recovered.sync_token, std::nullopt);
    auto fed = *ok(get_remote_calendar(store, feed));
    EXPECT_EQ(fed.http_etag, "\"abc\"");
    EXPECT_EQ(fed.http_last_modified, "Mon, 01 Jun 2026 09:00:00 GMT");
    // Writing sync state for calendar 1 is an error, while reading it below succeeds with an empty
    // answer.
    EXPECT_FALSE(set_ctag(store, 1, "x")) << "the Local calendar has no sync state";
    EXPECT_EQ(ok(get_remote_calendar(store, 1)), std::nullopt);
}

// Fills four calendars, removes one account and then looks at each table for leftovers of it and
// for losses elsewhere.
TEST_F(SyncStateTest, RemovingAnAccountLeavesEverythingElseAlone) {
    const int64_t ann = account("ann");
    const int64_t bob = account("bob");
    const int64_t anns = calendar(ann, "work");
    // The same name and address as Ann's calendar, so a removal that matched by either would also
    // take Bob's.
    const int64_t bobs = calendar(bob, "work");
    const int64_t feed = calendar(std::nullopt, "holidays");
    save(event(1, "local-1", "Dentist"));
    ok(replace_remote_resource(store, anns, resource(anns, "a", {"Standup", "Moved standup"})));
    ok(replace_remote_resource(store, bobs, resource(bobs, "b", {"Review"})));
    save(event(feed, "f", "Holiday"));
    ok(set_sync_token(store, anns, "t"));

    // Returns the removed account, so the caller still has its details afterwards; removing it
    // again gives an empty value and no error.
    auto removed = ok(remove_account(store, ann));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->username, "ann");
    EXPECT_EQ(ok(remove_account(store, ann)), std::nullopt) << "gone already";

    RawDb raw(db);
    EXPECT_EQ(raw.rows("SELECT id FROM calendars ORDER BY id"),
              (Rows{{"1"}, {std::to_string(bobs)}, {std::to_string(feed)}}));
    EXPECT_EQ(raw.rows("SELECT uid FROM events ORDER BY uid"), (Rows{{"b"}, {"f"}, {"local-1"}}));
    // Counts reminders whose event no longer exists. Deleting events without their reminders would
    // leave such rows behind.
    EXPECT_EQ(raw.one("SELECT count(*) FROM reminders r LEFT JOIN events e ON e.id = r.event_id WHERE e.id IS NULL"),
              "0");
    EXPECT_EQ(raw.rows("SELECT calendar_id FROM sync_calendars ORDER BY 1"),
              (Rows{{std::to_string(bobs)}, {std::to_string(feed)}}));
    EXPECT_EQ(raw.rows("SELECT calendar_id, href FROM remote_objects"), (Rows{{std::to_string(bobs), "/b.ics"}}));
    EXPECT_EQ(raw.rows("SELECT username FROM caldav_accounts"), (Rows{{"bob"}}));
}

TEST_F(SyncStateTest, RemovingACalendarTakesOnlyRemoteOnes) {
    const int64_t feed = calendar(std::nullopt, "holidays");
    save(event(feed, "f", "Holiday"));
    save(event(1, "l", "Local"));
    // The Local calendar answers false, the same as one already removed; neither is an error.
    EXPECT_EQ(ok(remove_remote_calendar(store, 1)), false);
    EXPECT_EQ(ok(remove_remote_calendar(store, feed)), true);
    EXPECT_EQ(ok(remove_remote_calendar(store, feed)), false);
    RawDb raw(db);
    EXPECT_EQ(raw.rows("SELECT uid FROM events"), (Rows{{"l"}}));
    EXPECT_EQ(raw.one("SELECT count(*) FROM sync_calendars"), "0");
}

// Stores a series with two moved instances, replaces it with a newer version and checks which rows
// were updated, kept or dropped.
TEST_F(SyncStateTest, AResourceIsReplacedWholeKeepingTheRowsThatStay) {
    const int64_t cal = calendar(account(), "work");
    ok(replace_remote_resource(store, cal, resource(cal, "u", {"Series", "Moved 1", "Moved 2"}, "\"1\"")));
    RawDb raw(db);
    const std::string series_id = raw.one("SELECT id FROM events WHERE uid = 'u'");
    // 08:50 is ten minutes before the 09:00 start, so the series counts as already reminded when
    // the new version arrives.
    raw.exec("UPDATE reminders SET fired_at = '2026-06-01T08:50:00+00:00' WHERE event_id = " + series_id);

    // The server's new version drops the second moved instance.
    EXPECT_EQ(ok(replace_remote_resource(store, cal, resource(cal, "u", {"Series v2", "Moved 1"}, "\"2\""))),
              ReplaceOutcome::Replaced);
    // "Moved 2" is gone because the new version lacks it. The other rows take the new etag, and
    // both carry the caldav source and the resource's address.
    EXPECT_EQ(events_of(cal),
              (Rows{{"u", "Series v2", "caldav", "/u.ics", "\"2\"", "0", "0"},
                    {"u#RECURRENCE-ID=20260601T090000Z", "Moved 1", "caldav", "/u.ics", "\"2\"", "0", "0"}}));
    // The same row was updated. A delete followed by an insert would give a new id and lose the
    // fired time checked next, and the user would be reminded again.
    EXPECT_EQ(raw.one("SELECT id FROM events WHERE uid = 'u'"), series_id);
    EXPECT_EQ(raw.one("SELECT fired_at FROM reminders WHERE event_id = " + series_id), "2026-06-01T08:50:00+00:00");
    // Two event rows, but one remote object: the record is kept per resource.
    EXPECT_EQ(ok(list_remote_objects(store, cal)), (std::vector<RemoteObject>{{"/u.ics", "\"2\"", "u"}}));

    // A UID whose prefix is another's is a different resource.
    ok(replace_remote_resource(store, cal, resource(cal, "u2", {"Other"})));
    // The result is the number of event rows removed, the series and its one remaining instance.
    // "u2" begins with "u" and must stay.
    EXPECT_EQ(ok(remove_remote_resource(store, cal, "/u.ics")), std::optional<int64_t>{2});
    EXPECT_EQ(events_of(cal), (Rows{{"u2", "Other", "caldav", "/u2.ics", "\"1\"", "0", "0"}}));
    EXPECT_EQ(ok(list_remote_objects(store, cal)), (std::vector<RemoteObject>{{"/u2.ics", "\"1\"", "u2"}}));

    // An event with an unrelated uid is added to the resource, and the replacement must be refused
    // as a whole call.
    auto mixed = resource(cal, "x", {"X"});
    mixed.events.push_back(event(cal, "y", "Y"));
    EXPECT_FALSE(replace_remote_resource(store, cal, mixed)) << "one resource, one UID";
}

TEST_F(SyncStateTest, ADirtyRowIsNeitherReplacedNorRemovedUnlessTheCallerSaysSo) {
    const int64_t cal = calendar(account(), "work");
    ok(replace_remote_resource(store, cal, resource(cal, "u", {"Server", "Moved"})));
    RawDb raw(db);
    // Only the moved instance is edited here. One dirty row is enough to hold back its resource.
    raw.exec("UPDATE events SET dirty = 1, title = 'Mine' WHERE uid LIKE 'u#%'");
    struct Case {
        const char* what;
        bool overwrite;
        const char* title_after;
    };
    // The order matters: the refused replacement has to come first, because the overwriting one
    // discards the local title that it checks.
    for (const Case& c : {Case{"kept", false, "Mine"}, Case{"overwritten", true, "Server v2"}}) {
        auto outcome = ok(
            replace_remote_resource(store, cal, resource(cal, "u", {"Server v2", "Server v2"}, "\"2\""), c.overwrite));
        EXPECT_EQ(outcome, c.overwrite ? ReplaceOutcome::Replaced : ReplaceOutcome::DirtyRowsKept) << c.what;
        EXPECT_EQ(raw.one("SELECT title FROM events WHERE uid LIKE 'u#%'"), c.title_after) << c.what;
    }
    raw.exec("UPDATE events SET dirty = 1 WHERE uid = 'u'");
    // An empty value means the removal was refused, which a caller can tell apart from a count of
    // rows. Both rows are still there, though only the main one was marked.
    EXPECT_EQ(ok(remove_remote_resource(store, cal, "/u.ics")), std::nullopt);
    EXPECT_EQ(raw.one("SELECT count(*) FROM events"), "2");
    // With the last argument true the local change is given up and both rows go.
    EXPECT_EQ(ok(remove_remote_resource(store, cal, "/u.ics", true)), std::optional<int64_t>{2});
}

// Sets up a new, an edited, a deleted and an untouched event, then confirms pushes and a delete
// with versions that do or do not match. A version is the updated_at that was read when the push
// began.
TEST_F(SyncStateTest, APushIsConfirmedOnlyForTheVersionThatWasSent) {
    const int64_t cal = calendar(account(), "work");
    auto created = event(cal, "new", "Created here");
    created.source = EventSource::CalDav;
    created.dirty = true;
    const int64_t id = save(created);
    auto edited = event(cal, "edited", "Edited here");
    edited.dirty = true;
    const int64_t edited_id = save(edited);
    const int64_t gone_id = save(event(cal, "gone", "Deleted here"));
    // The deletion is a change still to be sent, so the row stays, marked deleted and dirty, until
    // the server has confirmed it.
    ok(store.soft_delete_event(gone_id));
    save(event(cal, "clean", "Untouched"));

    // Read before the later edit, so these records hold the updated_at values that the push is
    // taken to have sent. They come in the order saved: new, edited, gone.
    auto dirty = ok(dirty_events(store, cal));
    ASSERT_EQ(dirty.size(), 3u);
    EXPECT_EQ(dirty[0].reminders.size(), 1u);
    EXPECT_TRUE(dirty[2].deleted);

    // The edited row changes again while its push is on the way.
    RawDb raw(db);
    // Gives the row a different updated_at from the one held in dirty[1], as a user's edit during
    // the push would.
    raw.exec("UPDATE events SET updated_at = '2030-01-01T00:00:00+00:00', title = 'Edited again' WHERE id = " +
             std::to_string(edited_id));
    // What the service asks at each tick: the latest change not yet sent.
    const auto pending = ok(pending_sync_work(store));
    EXPECT_TRUE(pending.remote_calendars);
    // The maximum over the unsent rows, here the edit stamped 2030.
    EXPECT_EQ(pending.latest_unsent_change, parse_timestamp("2030-01-01T00:00:00+00:00"));
    // The event list stays empty: a confirmation needs the address, etag and uid of what was sent,
    // not its content.
    RemoteResource sent{"/new.ics", "\"e1\"", "new", {}};
    EXPECT_EQ(ok(confirm_push(store, cal, sent, {{id, dirty[0].updated_at}})), 0);
    RemoteResource raced{"/edited.ics", "\"e2\"", "edited", {}};
    // The result counts the rows that changed since they were sent, so 1 tells the caller that
    // something is left to push.
    EXPECT_EQ(ok(confirm_push(store, cal, raced, {{edited_id, dirty[1].updated_at}})), 1);
    // The raced row stays dirty and keeps its newer title, yet it does take the address and etag.
    // The next push can then build on the version that the server now holds.
    EXPECT_EQ(events_of(cal), (Rows{{"clean", "Untouched", "local", "NULL", "NULL", "0", "0"},
                                    {"edited", "Edited again", "local", "/edited.ics", "\"e2\"", "1", "0"},
                                    {"gone", "Deleted here", "local", "NULL", "NULL", "1", "1"},
                                    {"new", "Created here", "caldav", "/new.ics", "\"e1\"", "0", "0"}}));
    EXPECT_EQ(ok(list_remote_objects(store, cal)).size(), 2u);

    // A delete: a stale confirmation removes nothing, the right one the row
    // and the resource record with it.
    ok(confirm_push(store, cal, RemoteResource{"/gone.ics", "\"g\"", "gone", {}}, {}));
    // 01:00 is not the row's updated_at, so the confirmation is for another version and must leave
    // the row alone.
    EXPECT_EQ(ok(confirm_delete(store, cal, "/gone.ics", {gone_id, at(1)})), false);
    EXPECT_EQ(ok(confirm_delete(store, cal, "/gone.ics", {gone_id, dirty[2].updated_at})), true);
    EXPECT_EQ(raw.one("SELECT count(*) FROM events WHERE uid = 'gone'"), "0");
    // Three resources were recorded and the one of the deleted event went with its row, leaving
    // two.
    EXPECT_EQ(ok(list_remote_objects(store, cal)).size(), 2u);
    // This event is live. Without the check for the deleted mark, a mistaken confirmation would
    // destroy it.
    EXPECT_EQ(ok(confirm_delete(store, cal, "/new.ics", {id, dirty[0].updated_at})), false) << "not deleted here";
    EXPECT_EQ(ok(dirty_events(store, cal)).size(), 1u);
    raw.exec("UPDATE events SET dirty = 0");
    EXPECT_EQ(ok(pending_sync_work(store)).latest_unsent_change, std::nullopt);
}

// Marks a series and its moved instance as edited here, copies them, and checks both the copy and
// the rows it was made from.
TEST_F(SyncStateTest, AConflictCopyGoesToTheLocalCalendarUnderANewUid) {
    const int64_t cal = calendar(account(), "work");
    ok(replace_remote_resource(store, cal, resource(cal, "u", {"Series", "Moved"})));
    RawDb raw(db);
    raw.exec("UPDATE events SET dirty = 1, title = title || ' (mine)'");
    raw.exec("UPDATE reminders SET fired_at = '2026-06-01T08:50:00+00:00'");

    // Returns the new uid, which the checks below need to find the copy.
    auto copy = ok(keep_conflict_copy(store, cal, "u"));
    ASSERT_TRUE(copy);
    EXPECT_NE(*copy, "u");
    // Both rows move under the one new uid and the instance keeps its suffix, so they still belong
    // together. Address, etag and dirty flag are cleared: the copy belongs to no server and has
    // nothing to send.
    EXPECT_EQ(raw.rows("SELECT uid, title, source, remote_url, external_etag, dirty, deleted FROM events"
                       " WHERE calendar_id = 1 ORDER BY uid"),
              (Rows{{*copy, "Series (mine)", "local", "NULL", "NULL", "0", "0"},
                    {*copy + "#RECURRENCE-ID=20260601T090000Z", "Moved (mine)", "local", "NULL", "NULL", "0", "0"}}));
    // The fired times come along, otherwise a copied event whose reminder was already shown would
    // ring again.
    EXPECT_EQ(raw.rows("SELECT r.minutes_before, r.fired_at FROM reminders r JOIN events e ON e.id = r.event_id"
                       " WHERE e.calendar_id = 1"),
              (Rows{{"10", "2026-06-01T08:50:00+00:00"}, {"10", "2026-06-01T08:50:00+00:00"}}));
    EXPECT_EQ(raw.one("SELECT count(*) FROM events WHERE calendar_id = " + std::to_string(cal)), "2") << "untouched";
    // No event has this uid, so there is no copy and no error.
    EXPECT_EQ(ok(keep_conflict_copy(store, cal, "nothing")), std::nullopt);
}

TEST_F(SyncStateTest, TheSyncLogKeepsEachRun) {
    const int64_t ann = account();
    const int64_t cal = calendar(ann, "work");
    ok(append_sync_log(store, {ann, cal, at(9), at(9, 1), "ok", "pulled 3, pushed 0, removed 0, conflicts 0"}));
    // A run that concerns no account or calendar and has not finished; the missing values must be
    // stored as NULL.
    ok(append_sync_log(store, {std::nullopt, std::nullopt, at(10), std::nullopt, "error", std::nullopt}));
    RawDb raw(db);
    EXPECT_EQ(raw.rows("SELECT account_id, calendar_id, started_at, finished_at, status, message FROM sync_log"),
              (Rows{{std::to_string(ann), std::to_string(cal), "2026-06-01T09:00:00+00:00", "2026-06-01T09:01:00+00:00",
                     "ok", "pulled 3, pushed 0, removed 0, conflicts 0"},
                    {"NULL", "NULL", "2026-06-01T10:00:00+00:00", "NULL", "error", "NULL"}}));
}

}  // namespace
