/*
 * Tests the event store on real files: the schema a new file gets, how existing files are treated,
 * saving, range queries, reminders, purging and soft deletion. Each test opens the store itself,
 * since many need it closed and opened again with a raw connection changing the file in between.
 * That connection also checks stored text and leftover rows that the store's own calls do not
 * show. Times are fixed moments of one UTC day passed in as arguments, so time limits can be
 * tested to the second.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "storage/database.hpp"
#include "raw_db.hpp"
#include "temp_dir.hpp"

using namespace pellor;
using namespace std::chrono;
using pellor::test::RawDb;
using pellor::test::TempDir;

namespace {

Instant at(int h, int m, int s = 0) { return date_at_utc(year{2026} / 6 / 1, h, m, s); }

// Holds a path and helpers but no open store, so a test decides when the file is created, closed
// and reopened.
class StoreTest : public ::testing::Test {
protected:
    TempDir dir;
    // The folders sub/dir are not created by the fixture, so opening a store has to create missing
    // parent folders.
    fs::path db = dir / "sub/dir/calendar.db";
    EventStore open() {
        auto s = EventStore::open(db);
        EXPECT_TRUE(s) << (s ? "" : s.error().debug());
        return std::move(*s);
    }
    // Reminders are cleared first, so an event has the given offsets and no default ones.
    CalendarEvent event(const std::string& title, Instant start, Instant end, std::vector<int64_t> reminders = {}) {
        auto e = CalendarEvent::create(1, title, start);
        e.end_utc = end;
        e.reminders.clear();
        for (auto m : reminders) e.reminders.push_back({std::nullopt, std::nullopt, m, std::nullopt});
        return e;
    }
    // Works on its own copy, so a save leaves the test's event as it was. On failure the test is
    // marked failed and -1 is returned, which no saved event has.
    int64_t save(EventStore& s, CalendarEvent e) {
        auto id = s.upsert_event(e);
        EXPECT_TRUE(id) << (id ? "" : id.error().debug());
        return id.value_or(-1);
    }
};

}  // namespace

TEST_F(StoreTest, NewFileGetsTheVersionOneSchemaAndSeed) {
    { auto s = open(); }
    // The store above is closed by the end of its block before the file is inspected.
    RawDb raw(db);
    EXPECT_EQ(raw.one("PRAGMA user_version"), "1");
    // Folds a table's columns into one string to compare. SQLite's table_info gives name, type,
    // not-null, default and key position in fields 1 to 5, so an INTEGER column "enabled" with NOT
    // NULL and default 1 becomes "enabled INTEGER NN =1;".
    auto columns = [&](const char* table) {
        std::string out;
        for (auto& r : raw.rows(std::string("PRAGMA table_info(") + table + ")"))
            out += r[1] + " " + r[2] + (r[3] == "1" ? " NN" : "") + (r[4] != "NULL" ? " =" + r[4] : "") +
                   (r[5] != "0" ? " PK" : "") + ";";
        return out;
    };
    EXPECT_EQ(columns("calendars"),
              "id INTEGER PK;name TEXT NN;source TEXT NN;remote_url TEXT;color TEXT;enabled INTEGER NN =1;"
              "created_at TEXT NN =CURRENT_TIMESTAMP;updated_at TEXT NN =CURRENT_TIMESTAMP;");
    EXPECT_EQ(columns("events"),
              "id INTEGER PK;uid TEXT NN;calendar_id INTEGER NN;title TEXT NN;description TEXT;location TEXT;"
              "start_utc TEXT NN;end_utc TEXT NN;all_day INTEGER NN =0;timezone TEXT;"
              "recurrence_json TEXT NN ='{}';created_at TEXT NN;updated_at TEXT NN;source TEXT NN;"
              "external_etag TEXT;remote_url TEXT;dirty INTEGER NN =0;deleted INTEGER NN =0;");
    EXPECT_EQ(columns("reminders"), "id INTEGER PK;event_id INTEGER NN;minutes_before INTEGER NN;fired_at TEXT;");
    EXPECT_EQ(columns("caldav_accounts"),
              "id INTEGER PK;name TEXT NN;server_url TEXT NN;username TEXT NN;secret_lookup TEXT NN;"
              "sync_enabled INTEGER NN =1;last_sync_at TEXT;last_error TEXT;");
    EXPECT_EQ(columns("sync_log"),
              "id INTEGER PK;account_id INTEGER;calendar_id INTEGER;started_at TEXT NN;finished_at TEXT;"
              "status TEXT NN;message TEXT;");
    EXPECT_EQ(columns("app_metadata"), "key TEXT PK;value TEXT NN;");
    // Both id and occurrence start are in the key, so a repeating event's reminder can be
    // delivered once for each occurrence.
    EXPECT_EQ(columns("reminder_deliveries"),
              "reminder_id INTEGER NN PK;occurrence_start TEXT NN PK;delivered_at TEXT NN;");
    EXPECT_EQ(columns("sync_calendars"),
              "calendar_id INTEGER PK;account_id INTEGER;sync_token TEXT;ctag TEXT;http_etag TEXT;"
              "http_last_modified TEXT;last_sync_at TEXT;last_error TEXT;failures INTEGER NN =0;retry_at TEXT;");
    EXPECT_EQ(columns("remote_objects"), "calendar_id INTEGER NN PK;href TEXT NN PK;etag TEXT;uid TEXT;");
    // A new file holds one calendar, and its id 1 is what the event helper relies on.
    EXPECT_EQ(raw.rows("SELECT id, name, source, remote_url, color, enabled FROM calendars"),
              (std::vector<std::vector<std::string>>{{"1", "Local", "local", "NULL", "#62a0ea", "1"}}));
    // No index beyond the keys and UNIQUE constraints, but the one over the
    // rows not yet sent to a server.
    EXPECT_EQ(raw.one("SELECT group_concat(name || ': ' || sql) FROM sqlite_master"
                      " WHERE type='index' AND name NOT LIKE 'sqlite_autoindex%'"),
              "events_unsent: CREATE INDEX events_unsent ON events(calendar_id) WHERE dirty = 1");
}

TEST_F(StoreTest, ExistingVersionOneFileIsLeftAlone) {
    { auto s = open(); }
    {
        RawDb raw(db);
        // Alters the seed row and drops a table. If opening ran the creation steps again, the name
        // would be reset or the table would come back.
        raw.exec("UPDATE calendars SET name='Mine', color='#000' WHERE id=1; DROP TABLE app_metadata");
    }
    { auto s = open(); }
    RawDb raw(db);
    EXPECT_EQ(raw.one("SELECT name || color FROM calendars"), "Mine#000");
    EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name='app_metadata'"), "0");
}

// Files written before per-occurrence deliveries were recorded get the table
// when opened, at the version they have, and nothing else changes.
TEST_F(StoreTest, TheDeliveriesTableIsAddedToAnExistingFile) {
    // Version 2 stands for a file from a newer build: it too gets the table, and its number must
    // not be lowered.
    for (const char* version : {"1", "2"}) {
        { auto s = open(); }
        {
            RawDb raw(db);
            raw.exec(std::string("DROP TABLE reminder_deliveries; PRAGMA user_version = ") + version);
        }
        {
            auto s = open();
            // Saves a weekly-named event and reads it back, because the id of the reminder row is
            // known only after it has been stored.
            auto id = *s.get_event(save(s, event("Weekly", at(9, 0), at(10, 0), {10}))).value()->reminders[0].id;
            ASSERT_TRUE(s.record_delivery(id, at(9, 0), at(8, 50)).has_value());
            // A delivery is found by the exact start of the occurrence; a minute later counts as
            // another occurrence.
            EXPECT_EQ(s.delivered(id, at(9, 0)), true);
            EXPECT_EQ(s.delivered(id, at(9, 1)), false);
        }
        RawDb raw(db);
        EXPECT_EQ(raw.one("PRAGMA user_version"), version);
        EXPECT_EQ(raw.rows("SELECT occurrence_start, delivered_at FROM reminder_deliveries"),
                  (std::vector<std::vector<std::string>>{{"2026-06-01T09:00:00+00:00", "2026-06-01T08:50:00+00:00"}}));
        EXPECT_EQ(raw.one("SELECT count(*) FROM calendars"), "1");
        // SQLite enforces foreign keys per connection, and by default not at all, so the raw
        // connection must switch them on for the delete to cascade. It also empties the file for
        // the next version.
        raw.exec("PRAGMA foreign_keys = ON; DELETE FROM events");
        EXPECT_EQ(raw.one("SELECT count(*) FROM reminder_deliveries"), "0") << "removed with its reminder";
    }
}

TEST_F(StoreTest, VersionZeroOrNegativeIsRestampedWithoutDuplicatingTheSeed) {
    // Neither number marks a finished schema, so the creation steps run again over tables that
    // already exist. They must tolerate that and leave a single Local calendar.
    for (const char* version : {"0", "-3"}) {
        { auto s = open(); }
        {
            RawDb raw(db);
            raw.exec(std::string("PRAGMA user_version = ") + version);
        }
        { auto s = open(); }
        RawDb raw(db);
        EXPECT_EQ(raw.one("PRAGMA user_version"), "1");
        EXPECT_EQ(raw.one("SELECT count(*) FROM calendars"), "1");
    }
}

// Saves an event twice under the same uid and checks which fields the second save may change.
TEST_F(StoreTest, UpsertUpdatesInPlaceAndRewritesReminders) {
    auto s = open();
    auto e = event("First", at(12, 0), at(13, 0), {10, 10, 5});
    Instant created = e.created_at;
    int64_t id = save(s, e);
    auto got = s.get_event(id);
    ASSERT_TRUE(got && *got);
    ASSERT_EQ((*got)->reminders.size(), 2u) << "duplicate offsets collapse to one row";

    e.title = "Renamed";
    // An attempt to change the creation time, which the stored row has to ignore.
    e.created_at = at(1, 0);
    // The offsets 10 and 5 are replaced by 30 alone. Its fired time, 11:30, is the start less 30
    // minutes and comes from the record itself.
    e.reminders = {{std::nullopt, std::nullopt, 30, at(11, 30)}};
    EXPECT_EQ(save(s, e), id);
    got = s.get_event(id);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->title, "Renamed");
    EXPECT_EQ((*got)->created_at, created);
    ASSERT_EQ((*got)->reminders.size(), 1u);
    EXPECT_EQ((*got)->reminders[0].fired_at, at(11, 30));
    // At 12:00 the 30-minute reminder's moment has passed and the event is still running, so the
    // fired time alone keeps it from being due.
    EXPECT_TRUE(s.due_reminders(at(12, 0))->empty()) << "a fired reminder is not due again";
}

TEST_F(StoreTest, UpsertValidatesAndRollsBack) {
    auto s = open();
    // A title of blanks counts as empty and makes the save fail.
    auto e = event("  ", at(12, 0), at(13, 0));
    auto r = s.upsert_event(e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Configuration);
    EXPECT_TRUE(s.list_events()->empty());
    // A transaction left open after the failed save would block or swallow the writes that follow
    // on this connection.
    EXPECT_FALSE(s.connection().in_transaction());
}

TEST_F(StoreTest, RangeIsInclusiveAndOrdered) {
    auto s = open();
    // The range runs from 00:00:00 to 23:59:59, and both ends belong to it.
    Instant day0 = at(0, 0), day_end = at(23, 59, 59);
    save(s, event("ends-at-first-second", at(0, 0) - hours(2), day0));
    save(s, event("starts-at-last-second", day_end, day_end + hours(1)));
    save(s, event("alpha", at(9, 0), at(10, 0)));
    save(s, event("Zeta", at(9, 0), at(10, 0)));
    auto allday = event("holiday", at(0, 0), at(0, 0) + hours(24));
    allday.all_day = true;
    save(s, allday);
    // Ends one second before the range begins. Its neighbour ending exactly at 00:00:00 is
    // included, so the two fix the lower limit to the second.
    save(s, event("outside", at(0, 0) - hours(3), day0 - seconds(1)));
    auto got = s.events_in_range(day0, day_end);
    ASSERT_TRUE(got);
    std::vector<std::string> titles;
    for (auto& e : *got) titles.push_back(e.title);
    // All-day events come first, although "ends-at-first-second" starts earlier, at 22:00 the day
    // before. The rest go by start, and equal starts by title with capitals before small letters,
    // so "Zeta" precedes "alpha".
    EXPECT_EQ(titles, (std::vector<std::string>{"holiday", "ends-at-first-second", "Zeta", "alpha",
                                                "starts-at-last-second"}));
}

TEST_F(StoreTest, DueReminderWindows) {
    auto s = open();
    int64_t ten_before = save(s, event("ten", at(12, 0), at(13, 0), {10}));
    // A negative offset lies after the start: 12:00 plus 60 minutes is 13:00, which is still
    // inside this event.
    int64_t after = save(s, event("after", at(12, 0), at(14, 0), {-60}));
    // Returns titles in the order of the query, which the last comparison relies on.
    auto due_titles = [&](Instant now) {
        std::vector<std::string> t;
        auto due = s.due_reminders(now);
        for (auto& d : *due) t.push_back(d.event.title);
        return t;
    };
    EXPECT_TRUE(due_titles(at(11, 49, 59)).empty());
    EXPECT_EQ(due_titles(at(11, 50)), std::vector<std::string>{"ten"});
    // "ten" ends at exactly 13:00 and is still due, so reaching its end does not silence a
    // reminder at once.
    EXPECT_EQ(due_titles(at(13, 0)), (std::vector<std::string>{"ten", "after"}));
    (void)ten_before;
    (void)after;

    TempDir other;
    auto s2 = EventStore::open(other / "c.db");
    auto ended = event("ended", at(11, 0), at(12, 0), {0});
    ASSERT_TRUE(s2->upsert_event(ended));
    // Seven minutes past the end is too late. Moving the end to 12:30 below makes the same
    // reminder due again, so it is the end and not the reminder's age that decides.
    EXPECT_TRUE(s2->due_reminders(at(12, 7))->empty());
    ended.end_utc = at(12, 30);
    ASSERT_TRUE(s2->upsert_event(ended));
    auto due = s2->due_reminders(at(12, 7));
    ASSERT_EQ(due->size(), 1u);
    // Once marked, the reminder is not returned a minute later, though the event is still running.
    ASSERT_TRUE(s2->mark_reminder_fired(*due->at(0).reminder.id, at(12, 7)));
    EXPECT_TRUE(s2->due_reminders(at(12, 8))->empty());
    ASSERT_TRUE(s2->mark_reminder_fired(999, at(12, 7))) << "a missing id is not an error";
}

TEST_F(StoreTest, StartRemindersOnlyForEventsWithoutAny) {
    auto s = open();
    save(s, event("bare", at(12, 0), at(13, 0)));
    // Six minutes after the start is too late for a start reminder, three minutes is not. The late
    // call comes first because a created reminder would make its 0 meaningless.
    EXPECT_EQ(*s.create_start_reminders(at(12, 6)), 0);
    EXPECT_EQ(*s.create_start_reminders(at(12, 3)), 1);
    // The event now has a reminder, the one just created, so repeating the call adds nothing.
    EXPECT_EQ(*s.create_start_reminders(at(12, 3)), 0);
    auto due = s.due_reminders(at(12, 3));
    ASSERT_EQ(due->size(), 1u);
    EXPECT_EQ(due->at(0).reminder.minutes_before, 0);
}

// Six events end at the same moment and differ in one respect each, so what remains after the
// purge shows which properties protect an event.
TEST_F(StoreTest, PurgeRemovesOnlyEndedSingleLocalEvents) {
    auto s = open();
    int64_t plain = save(s, event("plain", at(11, 0), at(11, 55), {5}));
    auto rec = event("recurring", at(11, 0), at(11, 55));
    // There is no rule here, just a raw property, and that is enough for the event to count as
    // repeating and be kept.
    rec.recurrence.raw_properties = {"EXDATE:20260601T110000Z"};
    save(s, rec);
    auto imported = event("imported", at(11, 0), at(11, 55));
    imported.source = EventSource::Ics;
    save(s, imported);
    int64_t junk = save(s, event("junk-json", at(11, 0), at(11, 55)));
    int64_t braces = save(s, event("braces", at(11, 0), at(11, 55)));
    int64_t gone = save(s, event("soft-deleted", at(11, 0), at(11, 55)));
    // A soft-deleted event still has its deletion to record, so the purge leaves it in place.
    ASSERT_TRUE(s.soft_delete_event(gone));
    {
        RawDb raw(db);
        // Unreadable recurrence text and an empty object both mean that the event does not repeat,
        // so neither protects it.
        raw.exec("UPDATE events SET recurrence_json='not json' WHERE id=" + std::to_string(junk));
        raw.exec("UPDATE events SET recurrence_json='{}' WHERE id=" + std::to_string(braces));
    }
    // An event is purged ten minutes after its end: 11:55 gives 12:05, and one second earlier
    // nothing goes.
    EXPECT_EQ(*s.purge_ended_local_events(at(12, 4, 59)), 0);
    // The three are "plain", "junk-json" and "braces".
    EXPECT_EQ(*s.purge_ended_local_events(at(12, 5)), 3);
    RawDb raw(db);
    EXPECT_EQ(raw.one("SELECT group_concat(title, ',') FROM (SELECT title FROM events ORDER BY id)"),
              "recurring,imported,soft-deleted");
    EXPECT_EQ(raw.one("SELECT count(*) FROM reminders WHERE event_id=" + std::to_string(plain)), "0")
        << "reminders go with their event";
}

TEST_F(StoreTest, SoftDeleteHidesEverywhere) {
    auto s = open();
    int64_t id = save(s, event("x", at(12, 0), at(13, 0), {10}));
    ASSERT_TRUE(s.soft_delete_event(id));
    EXPECT_FALSE(*s.get_event(id));
    EXPECT_TRUE(s.list_events()->empty());
    EXPECT_TRUE(s.events_in_range(at(0, 0), at(23, 0))->empty());
    EXPECT_TRUE(s.due_reminders(at(12, 0))->empty());
    RawDb raw(db);
    // The row is still in the table with both flags set: hidden from queries, and marked as a
    // change to pass on.
    EXPECT_EQ(raw.one("SELECT deleted || dirty FROM events"), "11");
}

TEST_F(StoreTest, RowMappingRules) {
    auto s = open();
    int64_t id = save(s, event("x", at(12, 0), at(13, 0)));
    {
        RawDb raw(db);
        // The stored names are compared exactly, so "CalDAV" is not "caldav" and falls back to
        // Local. An array where an object is expected is read as no recurrence. Neither makes the
        // row unreadable.
        raw.exec("UPDATE events SET source='CalDAV', recurrence_json='[1,2,3]' WHERE id=" + std::to_string(id));
    }
    auto got = s.get_event(id);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->source, EventSource::Local);
    EXPECT_TRUE((*got)->recurrence.is_empty());
    {
        RawDb raw(db);
        // A time without the "T" and the offset is not accepted. Unlike the two cases above it has
        // no fallback, and this single row makes the whole listing fail.
        raw.exec("UPDATE events SET start_utc='2025-03-01 14:00:00' WHERE id=" + std::to_string(id));
    }
    auto listed = s.list_events();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind(), ErrorKind::Database);
}

TEST_F(StoreTest, StoredTextForms) {
    auto s = open();
    // Half a second is added to see that fractions are stored; a whole second is written without
    // them elsewhere in these tests.
    auto e = event("x", at(12, 0) + milliseconds(500), at(13, 0));
    // The quotes and the line break are there to test escaping in the stored JSON.
    e.recurrence.rrule = "FREQ=DAILY;X=\"q\"\nY";
    int64_t id = save(s, e);
    RawDb raw(db);
    EXPECT_EQ(raw.one("SELECT start_utc FROM events"), "2026-06-01T12:00:00.500+00:00");
    // The text is compared exactly, so the order of the keys matters, and the empty property list
    // is written out too.
    EXPECT_EQ(raw.one("SELECT recurrence_json FROM events"),
              "{\"rrule\":\"FREQ=DAILY;X=\\\"q\\\"\\nY\",\"raw_properties\":[]}");
    EXPECT_EQ((*s.get_event(id))->recurrence.rrule, e.recurrence.rrule);
}

// The hint is a file beside the database that lets a purge skip its scan. The test checks that it
// is not believed once an event is due for purging, the database was changed or the hint is
// damaged.
TEST_F(StoreTest, PurgeHintNeverHidesWhatAFullPurgeWouldDelete) {
    fs::path hint = dir / "state/purge-hint";
    fs::create_directories(hint.parent_path());
    // Opens a new store for each purge, so what is known about the last one can come from the hint
    // file alone.
    auto hinted = [&] {
        auto s = open();
        s.use_purge_hint(hint);
        return s;
    };
    {
        auto s = open();
        save(s, event("later", at(12, 0), at(13, 0)));
        auto rec = event("recurring", at(9, 0), at(9, 30));
        // Ended long before the purges below, but it repeats, so it survives to the end of the
        // test.
        rec.recurrence.rrule = "FREQ=DAILY";
        save(s, rec);
    }
    {
        auto s = hinted();
        // Nothing has ended yet, but this scan writes the hint that the following calls use.
        EXPECT_EQ(*s.purge_ended_local_events(at(12, 0)), 0);
    }
    ASSERT_TRUE(fs::exists(hint));
    // Nothing written since: the hint answers until "later" has ended.
    EXPECT_EQ(*hinted().purge_ended_local_events(at(13, 9, 59)), 0);
    // "later" ends at 13:00 and may go from 13:10. The hint must give way at exactly that moment,
    // after answering 0 one second earlier.
    EXPECT_EQ(*hinted().purge_ended_local_events(at(13, 10)), 1);

    // A write by another connection moves the change counter.
    EXPECT_EQ(*hinted().purge_ended_local_events(at(13, 10)), 0);
    {
        RawDb raw(db);
        // The event ended at 11:00, so at 13:10 it is overdue. An outdated hint would hide it.
        raw.exec("INSERT INTO events (uid, calendar_id, title, start_utc, end_utc, created_at, updated_at, source)"
                 " VALUES ('u', 1, 't', '2026-06-01T10:00:00+00:00', '2026-06-01T11:00:00+00:00',"
                 " '2026-06-01T10:00:00+00:00', '2026-06-01T10:00:00+00:00', 'local')");
    }
    EXPECT_EQ(*hinted().purge_ended_local_events(at(13, 10)), 1);

    // A damaged hint only costs a full scan.
    pellor::test::write_text(hint, "garbage");
    {
        // Saved through a store that was given no hint, so nothing but the next purge deals with
        // the damaged file.
        auto s = open();
        save(s, event("ended", at(10, 0), at(11, 0)));
    }
    EXPECT_EQ(*hinted().purge_ended_local_events(at(13, 10)), 1);
    RawDb raw(db);
    // The repeating event is the one left, so none of the full scans took too much.
    EXPECT_EQ(raw.one("SELECT group_concat(title) FROM events"), "recurring");
}
