// A save of an event keeps what its reminders have already done while their
// moments stay the same.
#include <gtest/gtest.h>

#include <map>

#include "storage/database.hpp"
#include "temp_dir.hpp"

using namespace pellor;
using namespace std::chrono;
using pellor::test::TempDir;

namespace {

// The tests share one fixed UTC day, so expected times do not depend on the clock.
Instant at(int h, int m) { return date_at_utc(year{2026} / 6 / 1, h, m, 0); }

struct Rem {
    int64_t minutes;
    std::optional<Instant> fired;
};

// The helpers save the same event again and again and read its reminder rows back, so a test can
// compare row ids and fired times across saves.
class ReminderState : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path db = dir / "calendar.db";
    // open() reads db, so db must be declared, and thereby initialised, before store.
    EventStore store = open();

    EventStore open() {
        // Throws on failure because there is no store to hand back; a recorded expectation would
        // let the test run on.
        auto s = EventStore::open(db);
        if (!s) throw std::runtime_error(s.error().debug());
        return std::move(*s);
    }
    static CalendarEvent review(Instant start, const std::vector<Rem>& reminders) {
        auto e = CalendarEvent::create(1, "Review", start);
        // The fixed uid is what makes a second save update the stored event instead of adding
        // another one.
        e.uid = "review@example";
        e.end_utc = start + hours(1);
        e.reminders.clear();
        for (const auto& r : reminders) e.reminders.push_back({std::nullopt, std::nullopt, r.minutes, r.fired});
        return e;
    }
    int64_t save(Instant start, const std::vector<Rem>& reminders) {
        auto e = review(start, reminders);
        auto id = store.upsert_event(e);
        if (!id) throw std::runtime_error(id.error().debug());
        return *id;
    }
    // offset -> (reminder id, fired_at)
    std::map<int64_t, std::pair<int64_t, std::optional<Instant>>> rows(int64_t event_id) {
        auto e = store.get_event(event_id);
        if (!e || !*e) throw std::runtime_error("event gone");
        std::map<int64_t, std::pair<int64_t, std::optional<Instant>>> out;
        // Keyed by offset, which works because duplicate offsets of an event end up as one row.
        for (const auto& r : (*e)->reminders) out[r.minutes_before] = {*r.id, r.fired_at};
        return out;
    }
};

TEST_F(ReminderState, ResavingKeepsAShownReminderWhileItsMomentStays) {
    struct Case {
        const char* what;
        Instant start;
        std::vector<Rem> reminders;
        std::map<int64_t, std::optional<Instant>> expected;
    };
    // The second variable, pending, is left empty and stands for a reminder that has not been
    // shown.
    const std::optional<Instant> shown = at(11, 50), pending;
    // A reminder's moment is the start less its offset. The baseline is 12:00 less 10 minutes,
    // 11:50. Moving the start to 12:30 gives 12:20, and an offset of 15 gives 11:45; both are new
    // moments, so the shown state is dropped. A fired time in the saved record itself wins over
    // the stored one.
    const Case cases[] = {
        {"unchanged", at(12, 0), {{10, {}}}, {{10, shown}}},
        {"the start moved", at(12, 30), {{10, {}}}, {{10, pending}}},
        {"another offset", at(12, 0), {{15, {}}}, {{15, pending}}},
        {"one offset added", at(12, 0), {{5, {}}, {10, {}}}, {{5, pending}, {10, shown}}},
        {"the record's own state", at(12, 0), {{10, at(11, 40)}}, {{10, at(11, 40)}}},
        {"duplicates: the first wins", at(12, 0), {{10, at(11, 40)}, {10, at(11, 45)}}, {{10, at(11, 40)}}},
        {"no reminders", at(12, 0), {}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file for each case keeps earlier rows out. db has to change before open(), which
        // reads it.
        db = dir / ("case" + std::to_string(++n) + ".db");
        store = open();
        int64_t id = save(at(12, 0), {{10, {}}});
        const int64_t reminder_id = rows(id).at(10).first;
        ASSERT_TRUE(store.mark_reminder_fired(reminder_id, at(11, 50)));

        EXPECT_EQ(save(c.start, c.reminders), id);
        auto got = rows(id);
        std::map<int64_t, std::optional<Instant>> states;
        for (const auto& [m, row] : got) states[m] = row.second;
        EXPECT_EQ(states, c.expected);
        // Even when the moment moved and the state was reset, the row for offset 10 keeps its id.
        if (got.count(10)) {
            EXPECT_EQ(got.at(10).first, reminder_id) << "updated in place";
        }
        // Nothing shown is due again; a pending reminder is due at its time.
        auto due = store.due_reminders(at(12, 25));
        // 12:25 lies after the latest pending moment in the table, 12:20, and before the event
        // ends, so a pending reminder cannot be missed for being early or too late.
        ASSERT_TRUE(due);
        size_t pending_count = 0;
        for (const auto& [m, fired] : c.expected) pending_count += !fired;
        EXPECT_EQ(due->size(), pending_count);
    }
}

// Follows one event through repeated saves. Its start reminder is a stored row with offset 0 that
// the saved record does not mention, so the save itself must decide whether that row stays.
TEST_F(ReminderState, TheStartReminderOfAnEventWithoutRemindersIsGivenOnce) {
    int64_t id = save(at(12, 0), {});
    ASSERT_EQ(store.create_start_reminders(at(12, 1)).value(), 1);
    ASSERT_TRUE(store.mark_reminder_fired(rows(id).at(0).first, at(12, 1)));

    save(at(12, 0), {});  // the same file imported again
    // The incoming record has no reminders, yet the row survives with its fired time because the
    // start is unchanged. Were it deleted, the next call would create it again and the user would
    // be reminded twice.
    EXPECT_EQ(rows(id).at(0).second, at(12, 1));
    EXPECT_EQ(store.create_start_reminders(at(12, 2)).value(), 0);
    EXPECT_TRUE(store.due_reminders(at(12, 2))->empty());

    save(at(12, 2), {});  // moved: its start reminder is a new one
    EXPECT_TRUE(rows(id).empty());
    EXPECT_EQ(store.create_start_reminders(at(12, 3)).value(), 1);
    const int64_t pending_id = rows(id).at(0).first;

    save(at(12, 2), {});  // not shown yet: it stays as it is
    // The id is compared too, so a row deleted and created anew would fail here.
    EXPECT_EQ(rows(id).at(0), std::make_pair(pending_id, std::optional<Instant>{}));

    save(at(12, 2), {{10, {}}});  // reminders of its own: the start reminder goes
    EXPECT_EQ(rows(id).count(0), 0u);
}

TEST_F(ReminderState, AMarkAfterAResaveOfTheSameEventStillLands) {
    struct Case {
        const char* what;
        std::vector<Rem> reminders;
        Instant tick;
    };
    // The first tick is one minute after 11:50, the moment of the 10-minute reminder. The second
    // is one minute after the start, when a start reminder is due.
    const Case cases[] = {
        {"its own reminder", {{10, {}}}, at(11, 51)},
        {"the start reminder of an event without any", {}, at(12, 1)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db = dir / ("mark" + std::to_string(++n) + ".db");
        store = open();
        save(at(12, 0), c.reminders);
        // Checks success and not the count, since the first case has a reminder of its own and
        // gets no start reminder.
        ASSERT_TRUE(store.create_start_reminders(c.tick));
        auto due = store.due_reminders(c.tick);
        ASSERT_TRUE(due);
        ASSERT_EQ(due->size(), 1u);
        {  // another process saves the event between the service's read and its mark
            EventStore other = open();
            auto e = review(at(12, 0), c.reminders);
            ASSERT_TRUE(other.upsert_event(e));
        }
        // The id was read before the other connection saved the event. The mark reaches the right
        // row only if that save kept the id; with a new id, the reminder would be due again half a
        // minute later.
        ASSERT_TRUE(store.mark_reminder_fired(*(*due)[0].reminder.id, c.tick));
        const Instant next = c.tick + seconds(30);
        EXPECT_EQ(store.create_start_reminders(next).value(), 0);
        EXPECT_TRUE(store.due_reminders(next)->empty());
    }
}

}  // namespace
