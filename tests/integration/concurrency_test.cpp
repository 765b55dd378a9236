/*
 * Puts one calendar database under load from a writer thread and three threads that run the status
 * command as separate processes. The file is first filled with 2000 ended events; the writer then
 * reopens the store for each of its 150 upserts, while the clients keep starting commands until it
 * is done. Errors are gathered in vectors and checked only after all threads have joined. A last
 * look at the store confirms that every future event outlived the purges.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "run.hpp"
#include "storage/database.hpp"

using namespace pellor;
using namespace pellor::test;
using namespace std::chrono;

namespace {

// Two reminders go on each event so that the final check can notice one stored without its full
// set.
CalendarEvent make_event(const std::string& title, Instant start, Instant end) {
    auto e = CalendarEvent::create(1, title, start);
    e.end_utc = end;
    e.reminders = {{std::nullopt, std::nullopt, 5, std::nullopt}, {std::nullopt, std::nullopt, 60, std::nullopt}};
    return e;
}

// Many ended local events in one transaction, so every start's purge has
// work to do while the others are writing.
void seed_ended(EventStore& store, int count, int round) {
    auto tx = store.begin_batch();
    ASSERT_TRUE(tx);
    Instant past = now_utc() - hours(48);
    for (int i = 0; i < count; i++) {
        auto e = make_event("ended " + std::to_string(round) + "-" + std::to_string(i), past, past + minutes(30));
        ASSERT_TRUE(store.upsert_event(e));
    }
    ASSERT_TRUE(tx->commit());
}

}  // namespace

// Commands, a purge with plenty to delete and a steady writer share one
// file: every statement must wait for the others instead of failing.
TEST(Concurrency, StatusLoopsPurgesAndUpsertsNeverFail) {
    TempDir home;
    auto db = home / "data/pellor-calendar/calendar.db";
    {
        auto store = EventStore::open(db);
        ASSERT_TRUE(store);
        seed_ended(*store, 2000, 0);
    }

    std::atomic<bool> writer_done{false};
    std::atomic<int> written{0};
    // Only the writer thread appends here and the test reads it after the join, so it needs no
    // lock.
    std::vector<std::string> writer_errors;
    std::thread writer([&] {
        Instant future = now_utc() + hours(24 * 30);
        for (int i = 0; i < 150; i++) {
            auto store = EventStore::open(db);
            if (!store) {
                writer_errors.push_back(store.error().debug());
                continue;
            }
            // True for i = 25, 75 and 125, which gives later purges three more batches of 500 to
            // delete.
            if (i % 50 == 25) seed_ended(*store, 500, i);
            auto e = make_event("future " + std::to_string(i), future + minutes(i), future + minutes(i + 30));
            if (auto r = store->upsert_event(e); !r)
                writer_errors.push_back(r.error().debug());
            else
                written++;
        }
        writer_done = true;
    });

    std::vector<std::thread> clients;
    std::atomic<int> runs{0};
    // Each client has a vector of its own, which spares them a lock.
    std::vector<std::string> failures[3];
    for (int c = 0; c < 3; c++) {
        clients.emplace_back([&, c] {
            // Each client makes at least 12 runs and goes on while the writer works. The break
            // below ends it after the run with i = 201, so a stuck writer cannot keep it looping.
            for (int i = 0; i < 12 || !writer_done; i++) {
                auto r = run_pellor(home, {"status"});
                runs++;
                if (r.status != 0 || r.err.find("locked") != std::string::npos || !r.err.empty())
                    failures[c].push_back(std::to_string(r.status) + ": " + r.err);
                if (i > 200) break;
            }
        });
    }
    writer.join();
    for (auto& t : clients) t.join();

    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(writer_errors.empty()) << writer_errors.front();
    for (auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
    // Three clients with at least 12 runs each make 36.
    EXPECT_GE(runs.load(), 36);

    auto store = EventStore::open(db);
    ASSERT_TRUE(store);
    auto events = store->list_events();
    ASSERT_TRUE(events);
    int future = 0;
    for (const auto& e : *events) {
        if (e.title.starts_with("future ")) {
            future++;
            EXPECT_EQ(e.reminders.size(), 2u) << e.title;
        }
    }
    EXPECT_EQ(future, 150) << "every upsert is kept";
    // The purge returns how many events it deleted. If 500 ended events were left beside the 150
    // future ones, 500 + 150 must equal the 650 listed before it.
    EXPECT_EQ(*store->purge_ended_local_events(now_utc()) + future, static_cast<int64_t>(events->size()))
        << "only ended events are left to purge";
}
