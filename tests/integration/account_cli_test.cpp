/*
 * Checks the account list, account remove, unsubscribe, status and sync commands against a
 * calendar database that is first filled directly through the storage functions. Both tests build
 * their own seeded home, run the program on it and compare its exit status and output. The ids the
 * store hands out are kept in the fixture, and the expected texts are put together from them. The
 * removal test ends by reopening the same database to see what the commands left in it.
 */
#include <gtest/gtest.h>

#include "run.hpp"
#include "storage/database.hpp"
#include "storage/sync_state.hpp"

using namespace pellor;
using namespace pellor::test;
using namespace std::chrono;

namespace {

// Two accounts (one with two calendars and a failed sync), a subscription
// that synced, as the sync commands leave them.
struct Accounts {
    TempDir home;
    int64_t ann = 0, bob = 0, work = 0, family = 0, team = 0, holidays = 0;

    // The store is a local, so it goes out of scope before run() starts the program on the same
    // file.
    Accounts() {
        auto store = EventStore::open(home / "data/pellor-calendar/calendar.db");
        EXPECT_TRUE(store);
        ann = *add_account(*store, {"ann at cloud.example.org", "https://cloud.example.org/remote.php/dav/", "ann",
                                    R"(command:["pass","show","caldav"])"});
        bob = *add_account(*store, {"bob at dav.example.net", "https://dav.example.net/", "bob", "secret-service"});
        work = *add_remote_calendar(
            *store, {ann, "Work", "https://cloud.example.org/remote.php/dav/calendars/ann/work/", "#3584e4"});
        family = *add_remote_calendar(*store, {ann, "Family", "https://cloud.example.org/f/", "#e01b24"});
        team = *add_remote_calendar(*store, {bob, "Team", "https://dav.example.net/bob/team/", std::nullopt});
        holidays = *add_remote_calendar(*store, {std::nullopt, "Holidays", "https://example.org/holidays.ics", {}});
        // March 14 is still winter time in Berlin, one hour ahead of UTC, so 09:26:53 here is
        // listed as 10:26, without the seconds.
        const Instant at = date_at_utc(year{2026} / 3 / 14, 9, 26, 53);
        // The line break inside the message is deliberate: lines() expects a space in its place,
        // because the listing keeps each account on one line.
        EXPECT_TRUE(record_account_sync(*store, ann, at, "network error: could not connect\nto the server"));
        // One minute later than the account's sync, so the 10:27 of the subscription cannot be
        // mistaken for the 10:26 of the account.
        EXPECT_TRUE(record_calendar_sync(*store, holidays, {at + minutes(1), std::nullopt, std::nullopt}));
        // The only event in the store. It lies in a calendar of `ann`, so removing that account
        // has to take it along.
        auto event = CalendarEvent::create(work, "Standup", at);
        event.source = EventSource::CalDav;
        EXPECT_TRUE(store->upsert_event(event));
    }
    RunResult run(const std::vector<std::string>& args) {
        RunOptions opts;
        opts.env["TZ"] = "Europe/Berlin";
        return run_pellor(home, args, opts);
    }
    // The listing of the untouched seed: accounts first, then the subscription. `bob` has no
    // recorded sync, which reads as "never" and has no error part.
    std::string lines() const {
        return "account " + std::to_string(ann) +
               ": ann at https://cloud.example.org/remote.php/dav/, 2 calendars, last sync 2026-03-14 10:26,"
               " error: network error: could not connect to the server\n"
               "account " +
               std::to_string(bob) +
               ": bob at https://dav.example.net/, 1 calendars, last sync never\n"
               "subscription " +
               std::to_string(holidays) + ": Holidays (https://example.org/holidays.ics), last sync 2026-03-14 10:27\n";
    }
};

TEST(AccountCli, ListStatusAndSyncShowTheAccounts) {
    Accounts a;
    auto list = a.run({"account", "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, a.lines());
    auto status = a.run({"status"});
    EXPECT_EQ(status.status, 0);
    // The end of the status output must be the very listing that `account list` prints.
    EXPECT_TRUE(
        status.out.ends_with("Service: use `pellor-calendar service` or install the user systemd unit\n" + a.lines()))
        << status.out;
    // Five calendars are the four added above plus Local, which the store has without being asked.
    EXPECT_NE(status.out.find("Calendars: 5\nEvents: 1\n"), std::string::npos) << status.out;
    // Only the first line is compared, its newline included. The four remote calendars count the
    // subscription but not Local.
    EXPECT_EQ(a.run({"sync"}).out.substr(0, a.run({"sync"}).out.find('\n') + 1),
              "Sync scheduler configured for every 15 minutes; 4 remote calendars configured\n");

    TempDir empty;
    EXPECT_EQ(run_pellor(empty, {"account", "list"}).out, "No accounts or subscriptions\n");
}

// The cases share one home and run in order: the second removal and the second unsubscribe fail
// only because the first ones succeeded. Work exists but belongs to an account, so unsubscribing
// from it is refused.
TEST(AccountCli, RemoveAndUnsubscribeTouchOnlyWhatTheyName) {
    Accounts a;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::string id_ann = std::to_string(a.ann);
    const std::string id_work = std::to_string(a.work);
    const std::string id_holidays = std::to_string(a.holidays);
    const Case cases[] = {
        {{"unsubscribe", id_work},
         1,
         "",
         "Error: Configuration(\"calendar " + id_work +
             " is not a subscription (see `pellor-calendar account list`)\")\n"},
        {{"unsubscribe", "1"},
         1,
         "",
         "Error: Configuration(\"calendar 1 is not a subscription (see `pellor-calendar account list`)\")\n"},
        {{"account", "remove", id_ann},
         0,
         "Removed account " + id_ann + ": ann at https://cloud.example.org/remote.php/dav/, 2 calendars removed here\n",
         ""},
        {{"account", "remove", id_ann},
         1,
         "",
         "Error: Configuration(\"there is no account " + id_ann + " (see `pellor-calendar account list`)\")\n"},
        {{"unsubscribe", id_holidays}, 0, "Unsubscribed " + id_holidays + ": Holidays\n", ""},
        {{"unsubscribe", id_holidays},
         1,
         "",
         "Error: Configuration(\"calendar " + id_holidays +
             " is not a subscription (see `pellor-calendar account list`)\")\n"},
    };
    for (const auto& c : cases) {
        auto r = a.run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(a.run({"account", "list"}).out,
              "account " + std::to_string(a.bob) + ": bob at https://dav.example.net/, 1 calendars, last sync never\n");
    auto store = EventStore::open(a.home / "data/pellor-calendar/calendar.db");
    ASSERT_TRUE(store);
    auto calendars = store->list_calendars();
    ASSERT_TRUE(calendars);
    ASSERT_EQ(calendars->size(), 2u);
    EXPECT_EQ((*calendars)[0].name, "Local");
    EXPECT_EQ((*calendars)[1].name, "Team");
    // The event went with the Work calendar when its account was removed.
    EXPECT_EQ(store->list_events()->size(), 0u);
}

}  // namespace
