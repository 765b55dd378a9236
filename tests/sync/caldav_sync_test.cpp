// Two-way sync of CalDAV calendars against Radicale and Xandikos, with
// python3-caldav as the other device and the real executable's commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "servers.hpp"
#include "storage/database.hpp"
#include "storage/sync_state.hpp"
#include "sync/caldav_client.hpp"
#include "sync/caldav_sync.hpp"

namespace pellor {
namespace {

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "engine-pw-71c3e9";

#if defined(__SANITIZE_ADDRESS__)
// Builds with the address sanitizer run slower, so they get fewer events. Expected counts are
// computed from this constant, but it has to stay above 8 because the tests address ev-0 to ev-8
// by name.
constexpr int kManyEvents = 100;
#else
constexpr int kManyEvents = 1000;
#endif

// The day wraps within 1 to 28, so the date exists and has two digits: day 0 gives 20260301, day
// 27 gives 20260328 and day 28 is back at 20260301. Extra goes inside the event just before its
// end, so it must consist of whole lines ending in CR LF.
std::string event_text(const std::string& uid, const std::string& summary, int day, const std::string& extra = "") {
    char start[32];
    std::snprintf(start, sizeof start, "202603%02dT090000Z", 1 + day % 28);
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + start +
           "\r\nDURATION:PT1H\r\nSUMMARY:" + summary + "\r\n" + extra + "END:VEVENT\r\n";
}

// The tests expect the calendar under the name given here, "Work", at the start of its line in the
// sync output.
std::string calendar_text(const std::string& events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nX-WR-CALNAME:Work\r\n" + events +
           "END:VCALENDAR\r\n";
}

// Whether TEXT shows up anywhere in the files under DIR.
bool found_in_files(const std::filesystem::path& dir, const std::string& text) {
    // Files are read as raw bytes, so the database is searched like any text file. A text that is
    // stored encoded or split would not be found.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && test::read_text(entry.path()).find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(RetryDelay, DoublesFromAMinuteUpToSixHoursAndHonoursTheServer) {
    using std::chrono::seconds;
    struct Case {
        int64_t failures;
        std::optional<seconds> retry_after;
        seconds want;
    };
    // The delay is 60 s doubled for each failure after the first: 5 failures give 60 * 16 = 960 s
    // and 9 give 15360 s, while 10 would give 30720 s and is held at 21600 s. The 400 checks that
    // a huge count stays at that limit and does not overflow. The server's wish counts when it is
    // longer than our own delay, so 30 s loses to 60 s and 7200 s wins, but it is cut at 24 hours.
    const Case cases[] = {
        {1, std::nullopt, seconds(60)},
        {2, std::nullopt, seconds(120)},
        {5, std::nullopt, seconds(960)},
        {9, std::nullopt, seconds(15360)},
        {10, std::nullopt, seconds(6 * 3600)},
        {400, std::nullopt, seconds(6 * 3600)},
        {1, seconds(30), seconds(60)},
        {1, seconds(7200), seconds(7200)},
        {3, seconds(99999999), seconds(24 * 3600)},
    };
    for (const auto& c : cases) EXPECT_EQ(retry_delay(c.failures, c.retry_after), c.want) << c.failures;
}

// Radicale with a calendar "Work" of kManyEvents events, an account added
// from the server's root by `account add`, and the executable's `sync`.
class RadicaleSync : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = test::start_radicale(server_dir_, kUser, kPassword);
        // The path must be set before set_password writes to it. The script lies in tools_,
        // outside home_, so the later search of home_ for the password does not hit the script
        // itself.
        password_script_ = tools_ / "password";
        set_password(kPassword);
        auto http = HttpClient::create(server_->url("/"), Credentials{kUser, kPassword});
        ASSERT_TRUE(http);
        http_.emplace(std::move(*http));
        // Radicale makes a user's home on the user's first request, and a
        // whole calendar in one PUT of the collection.
        ASSERT_TRUE(http_->send({HttpMethod::Propfind, server_->url("/alice/"), {{"Depth", "0"}}, {}}));
        // The first event alone carries an alarm, which the test below expects back as one
        // reminder of 15 minutes.
        std::string events = event_text("ev-0", "Event 0", 0,
                                        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\n"
                                        "DESCRIPTION:x\r\nEND:VALARM\r\n");
        for (int i = 1; i < kManyEvents; ++i)
            events += event_text("ev-" + std::to_string(i), "Event " + std::to_string(i), i);
        auto put = http_->send({HttpMethod::Put,
                                server_->url("/alice/work/"),
                                {{"Content-Type", "text/calendar"}},
                                calendar_text(events)});
        ASSERT_TRUE(put) << put.error().display();
        // Integer division accepts the whole 2xx range, such as 201 or 204.
        ASSERT_EQ(put->status / 100, 2) << put->body;
        calendar_url_ = server_->url("/alice/work/");
    }

    void set_password(const std::string& password) {
        // Rewriting the script changes the password that later runs are given, with the account
        // left untouched. The password stands between single quotes for the shell, so it must not
        // contain one. A percent sign does no harm, as it is an argument and not the format.
        test::write_text(password_script_, "#!/bin/sh\nprintf '%s\\n' '" + password + "'\n");
        // The executable runs the script as a command, so it needs the execute bit.
        std::filesystem::permissions(password_script_, std::filesystem::perms::owner_all);
    }

    test::RunResult pellor(const std::vector<std::string>& args) {
        test::RunOptions options;
        // The first sync of a large calendar on a slow (sanitizer) build.
        options.timeout_ms = 300000;
        auto r = test::run_pellor(home_, args, options);
        // Checked on both streams after each command run through this helper, so a password
        // leaking into output or errors fails whichever test caused it.
        EXPECT_EQ(r.out.find(kPassword), std::string::npos);
        EXPECT_EQ(r.err.find(kPassword), std::string::npos);
        return r;
    }

    test::RunResult add_account() {
        return pellor({"account", "add", server_->url("/").text(), "--user", kUser, "--password-command",
                       password_script_.string()});
    }

    // The line of the calendar after today's summary line.
    std::string sync_line(int want_status = 0) {
        // Runs a real sync, so a call changes state as well as returning text. Without a line
        // break the whole output comes back, which makes a failed comparison show what was
        // printed.
        auto r = pellor({"sync"});
        EXPECT_EQ(r.status, want_status) << r.out << r.err;
        const auto first = r.out.find('\n');
        return first == std::string::npos ? r.out : r.out.substr(first + 1);
    }

    // The path follows from XDG_DATA_HOME, which home_env puts at "data" below home_. Callers open
    // the database anew when they need it and so see what the executable has written in the
    // meantime.
    EventStore store() { return *EventStore::open(home_ / "data/pellor-calendar/calendar.db"); }

    RemoteCalendar calendar() {
        // The first calendar is enough for the tests that call this, since their account has just
        // one.
        auto s = store();
        return list_remote_calendars(s)->front();
    }

    std::optional<CalendarEvent> local(const std::string& uid, std::optional<int64_t> in = std::nullopt) {
        // Passing a calendar id narrows the search, so that an event kept in another calendar,
        // such as the copy left by a conflict, does not count as a match.
        auto s = store();
        auto events = s.list_events();
        for (auto& e : *events)
            if (e.uid == uid && (!in || e.calendar_id == *in)) return e;
        return std::nullopt;
    }

    std::vector<CalendarEvent> local_titled(const std::string& title) {
        auto s = store();
        std::vector<CalendarEvent> out;
        auto events = s.list_events();
        for (auto& e : *events)
            if (e.title == title) out.push_back(e);
        return out;
    }

    // What the popup does when the user edits or deletes an event.
    void edit_here(const std::string& uid, const std::string& title, std::optional<std::string> etag = std::nullopt) {
        auto e = local(uid);
        ASSERT_TRUE(e) << uid;
        auto s = store();
        e->title = title;
        // The mark makes the next sync push the event, and a successful push clears it again.
        e->dirty = true;
        e->updated_at = now_utc();
        // Replacing the etag pretends the edit was made on another version than the server's,
        // which leads to a conflict at the next push.
        if (etag) e->external_etag = etag;
        ASSERT_TRUE(s.upsert_event(*e));
    }
    void delete_here(const std::string& uid) {
        auto e = local(uid);
        ASSERT_TRUE(e) << uid;
        // The deletion is soft, so the next sync can still learn of it and carry it to the server.
        ASSERT_TRUE(store().soft_delete_event(*e->id));
    }

    test::RunResult other(const std::vector<std::string>& action) {
        return test::other_device(calendar_url_, kUser, kPassword, action);
    }

    // Declared before server_, so the directories are destroyed after the server process.
    test::TempDir home_, server_dir_, tools_;
    std::filesystem::path password_script_;
    std::unique_ptr<test::ServerProcess> server_;
    // Optional because the client can be built only in SetUp, once the server's address is known.
    std::optional<HttpClient> http_;
    ServerUrl calendar_url_;
};

TEST_F(RadicaleSync, FromTheServerRootBothWaysWithConflictsAndOutages) {
    // The steps build on one store and one server. A sync_line call both syncs and checks the
    // counts, so adding or dropping a step shifts the numbers expected after it. Adding the
    // account already pulls the calendar once.
    auto added = add_account();
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    EXPECT_EQ(added.out, "Account 1: alice at 127.0.0.1, 1 calendars\nWork: pulled " + std::to_string(kManyEvents) +
                             ", pushed 0, removed 0, conflicts 0\n");
    EXPECT_EQ(store().list_events()->size(), static_cast<size_t>(kManyEvents));
    ASSERT_TRUE(local("ev-0"));
    EXPECT_EQ(local("ev-0")->reminders.size(), 1u);
    EXPECT_EQ(local("ev-0")->reminders[0].minutes_before, 15);
    EXPECT_TRUE(calendar().sync_token);
    // Kept to tell events in Work from copies in the Local calendar.
    const int64_t cal = calendar().calendar_id;
    EXPECT_EQ(sync_line(), "Work: pulled 0, pushed 0, removed 0, conflicts 0\n");

    // An edit on each side, and an event made here.
    ASSERT_EQ(other({"edit", "ev-1", "Edited there"}).status, 0);
    edit_here("ev-2", "Edited here");
    {
        // The inner scope closes this handle before the executable opens the same database.
        auto s = store();
        auto made = CalendarEvent::create(cal, "Made here", now_utc());
        made.source = EventSource::CalDav;
        made.dirty = true;
        made.uid = "made-here";
        ASSERT_TRUE(s.upsert_event(made));
    }
    // Pulled is ev-1; pushed are the edit of ev-2 and the new made-here.
    EXPECT_EQ(sync_line(), "Work: pulled 1, pushed 2, removed 0, conflicts 0\n");
    EXPECT_EQ(local("ev-1")->title, "Edited there");
    EXPECT_EQ(other({"show", "ev-2"}).out, "Edited here\n");
    EXPECT_EQ(other({"show", "made-here"}).out, "Made here\n");
    EXPECT_FALSE(local("ev-2")->dirty);
    // What was just pushed must not come back as a change from the server.
    EXPECT_EQ(sync_line(), "Work: pulled 0, pushed 0, removed 0, conflicts 0\n");

    // Deletes both ways.
    ASSERT_EQ(other({"delete", "ev-3"}).status, 0);
    delete_here("ev-4");
    // The push is the deletion of ev-4, and the removal is ev-3 leaving the local store.
    EXPECT_EQ(sync_line(), "Work: pulled 0, pushed 1, removed 1, conflicts 0\n");
    EXPECT_FALSE(local("ev-3"));
    EXPECT_NE(other({"show", "ev-4"}).status, 0);

    // Delete against edit, both ways round: the server's version wins, an
    // edit made here survives as a copy in the Local calendar.
    delete_here("ev-5");
    ASSERT_EQ(other({"edit", "ev-5", "Kept there"}).status, 0);
    edit_here("ev-6", "Mine");
    ASSERT_EQ(other({"delete", "ev-6"}).status, 0);
    // ev-5 is pulled back with the server's title and ev-6 is removed from Work. Both count as
    // conflicts, and nothing is pushed.
    EXPECT_EQ(sync_line(), "Work: pulled 1, pushed 0, removed 1, conflicts 2\n");
    EXPECT_EQ(local("ev-5")->title, "Kept there");
    EXPECT_FALSE(local("ev-6", cal));
    auto copies = local_titled("Mine");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].calendar_id, *store().local_calendar_id());

    // A 412: the server holds another version than the one this edit was
    // made on.
    edit_here("ev-7", "Stale here", "\"not-the-current-etag\"");
    // The refused push counts as a conflict and not as a pull. Afterwards Work shows the server's
    // "Event 7" again, while the local title lives on in the copy.
    EXPECT_EQ(sync_line(), "Work: pulled 0, pushed 0, removed 0, conflicts 1\n");
    EXPECT_EQ(local("ev-7", cal)->title, "Event 7");
    EXPECT_EQ(local_titled("Stale here").size(), 1u);
    EXPECT_EQ(other({"show", "ev-7"}).out, "Event 7\n");

    // A moved instance added on the server.
    const std::string series =
        event_text("weekly", "Weekly", 2, "RRULE:FREQ=WEEKLY;COUNT=4\r\n") +
        "BEGIN:VEVENT\r\nUID:weekly\r\nDTSTAMP:20260101T000000Z\r\nRECURRENCE-ID:20260310T090000Z\r\n"
        "DTSTART:20260311T130000Z\r\nDURATION:PT1H\r\nSUMMARY:Moved weekly\r\nEND:VEVENT\r\n";
    // Day 2 puts the start on 3 March, so the four weekly instances fall on 3, 10, 17 and 24
    // March. The second component replaces the one of 10 March at 09:00 and moves it to 11 March
    // at 13:00. Both components share a uid and so travel in one resource.
    auto put = http_->send({HttpMethod::Put,
                            server_->url("/alice/work/weekly.ics"),
                            {{"Content-Type", "text/calendar"}},
                            calendar_text(series)});
    ASSERT_TRUE(put && put->status / 100 == 2);
    // The count is of resources: one is pulled although it yields two local events, the series and
    // the moved instance with a uid of its own.
    EXPECT_EQ(sync_line(), "Work: pulled 1, pushed 0, removed 0, conflicts 0\n");
    EXPECT_TRUE(local("weekly"));
    ASSERT_EQ(local_titled("Moved weekly").size(), 1u);
    EXPECT_TRUE(local_titled("Moved weekly")[0].uid.starts_with("weekly#"));

    // A sync token the server no longer knows: the calendar is listed again.
    {
        auto s = store();
        ASSERT_TRUE(set_sync_token(s, cal, "http://radicale.org/ns/sync/0000"));
    }
    // Listing everything again finds nothing that differs, so the counts stay at zero, and a fresh
    // token takes the place of the unknown one.
    EXPECT_EQ(sync_line(), "Work: pulled 0, pushed 0, removed 0, conflicts 0\n");
    EXPECT_NE(calendar().sync_token, "http://radicale.org/ns/sync/0000");

    // The server down: a clean failure that loses nothing, then recovery.
    const int port = server_->port();
    const size_t before = store().list_events()->size();
    edit_here("ev-8", "Waiting here");
    server_.reset();
    const std::string down = sync_line(1);
    EXPECT_TRUE(down.starts_with("Work: error: network error: ")) << down;
    EXPECT_EQ(store().list_events()->size(), before);
    EXPECT_TRUE(local("ev-8")->dirty);
    // The first failure is recorded along with a time for the next try, which must lie in the
    // future.
    EXPECT_EQ(calendar().failures, 1);
    EXPECT_GT(*calendar().retry_at, now_utc());
    EXPECT_NE(pellor({"account", "list"}).out.find(", error: network error"), std::string::npos);
    server_ = test::start_radicale(server_dir_, kUser, kPassword, port);
    // The command syncs right away although retry_at has not been reached, and success sets the
    // failure count back to 0.
    EXPECT_EQ(sync_line(), "Work: pulled 0, pushed 1, removed 0, conflicts 0\n");
    EXPECT_EQ(other({"show", "ev-8"}).out, "Waiting here\n");
    EXPECT_EQ(calendar().failures, 0);

    // Comes last so that it covers whatever the steps above have left on disk.
    EXPECT_FALSE(found_in_files(home_.path(), kPassword));
}

TEST_F(RadicaleSync, AWrongPasswordIsAClearErrorAskedOncePerSync) {
    // Adding an account has to reach the server with the password first; a refusal must leave no
    // half-made account behind.
    set_password("not-the-password");
    auto refused = add_account();
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("refused the user name or password for alice at 127.0.0.1"), std::string::npos)
        << refused.err;
    EXPECT_EQ(pellor({"account", "list"}).out, "No accounts or subscriptions\n");

    set_password(kPassword);
    // A second calendar, to show the refusal is not asked again for it.
    ASSERT_TRUE(http_->send({HttpMethod::Mkcalendar, server_->url("/alice/home/"), {}, {}}));
    auto added = add_account();
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    // The account was added with the right password, so this refusal first shows up during a sync.
    set_password("changed-meanwhile");
    auto r = pellor({"sync"});
    EXPECT_EQ(r.status, 1);
    const std::string error =
        ": error: CalDAV error: the server refused the user name or password for alice at 127.0.0.1";
    EXPECT_NE(r.out.find("Work" + error + "\n"), std::string::npos) << r.out;
    // The second calendar was made without a display name and is shown by its path instead.
    EXPECT_NE(r.out.find("alice/home" + error + "\n"), std::string::npos) << r.out;
    auto s = store();
    auto calendars = list_remote_calendars(s);
    // The refusal counts as one failure for both calendars, and both get a later time to try
    // again.
    for (const auto& c : *calendars) {
        EXPECT_EQ(c.failures, 1);
        EXPECT_TRUE(c.retry_at && *c.retry_at > now_utc());
    }
    EXPECT_FALSE(found_in_files(home_.path(), kPassword));
}

// A series another program wrote in UTC repeats at its UTC hour on both
// sides of the October change, here in Berlin. A store that an older build
// filled (the series kept floating) reads every resource anew at its next
// sync, once.
TEST_F(RadicaleSync, AUtcSeriesKeepsItsUtcHourAcrossAChangeOfSeason) {
    auto put = http_->send({HttpMethod::Put,
                            server_->url("/alice/work/utc-series.ics"),
                            {{"Content-Type", "text/calendar"}},
                            calendar_text("BEGIN:VEVENT\r\nUID:utc-series\r\nDTSTAMP:20260101T000000Z\r\n"
                                          "DTSTART:20261020T190000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY;COUNT=20\r\n"
                                          "SUMMARY:Evening call\r\nEND:VEVENT\r\n")});
    ASSERT_TRUE(put) << put.error().display();
    ASSERT_EQ(put->status / 100, 2) << put->body;
    auto added = add_account();
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    // The hours of the series' occurrences in UTC, and how many there are.
    auto hours = [&] {
        // The zone is set for the child process only, and the entry is added to those that point
        // into home_.
        test::RunOptions berlin;
        berlin.env["TZ"] = "Europe/Berlin";
        // The 25 days from 20 October reach past 8 November, the day of the twentieth occurrence,
        // so the whole series is in view.
        auto r = test::run_pellor(home_, {"agenda", "--json", "--from", "2026-10-20", "--days", "25"}, berlin);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> out;
        for (const auto& o : nlohmann::json::parse(r.out))
            if (o["title"] == "Evening call") out.push_back(o["start"].get<std::string>().substr(11, 5));
        return out;
    };
    EXPECT_EQ(hours(), std::vector<std::string>(20, "19:00")) << "the same UTC hour";

    {
        auto s = store();
        // Clearing the zone makes the series float, and emptying app_metadata takes away the
        // record that the store has been read by the present build. Together they imitate an older
        // store.
        ASSERT_TRUE(s.connection().exec("UPDATE events SET timezone = NULL WHERE uid = 'utc-series'"));
        ASSERT_TRUE(s.connection().exec("DELETE FROM app_metadata"));
    }
    const auto floating = hours();
    // Berlin leaves summer time on 25 October 2026. A floating 21:00 is 19:00 UTC on the 5 days
    // from 20 to 24 October and 20:00 UTC on the 15 days after that.
    EXPECT_EQ(std::count(floating.begin(), floating.end(), "20:00"), 15)
        << "floating: 21:00 Berlin time after the change";
    // The server has not changed, yet the generated events and the one series are read again.
    EXPECT_EQ(sync_line(), "Work: pulled " + std::to_string(kManyEvents + 1) + ", pushed 0, removed 0, conflicts 0\n");
    EXPECT_EQ(hours(), std::vector<std::string>(20, "19:00"));
    EXPECT_EQ(sync_line(), "Work: pulled 0, pushed 0, removed 0, conflicts 0\n") << "read anew once only";
}

// Xandikos without authentication, through the engine itself.
TEST(XandikosSync, ChangesFlowBothWaysAndASuddenlyEmptyListingStopsTheCalendar) {
    test::TempDir dir;
    auto server = test::start_xandikos(dir);
    const ServerUrl url = server->url("/user/calendars/calendar/");
    auto store = EventStore::open(dir / "calendar.db");
    ASSERT_TRUE(store);
    // The account needs some password command, but the sync below builds its client without
    // credentials and does not use it.
    auto account =
        add_account(*store, NewAccount{"x at 127.0.0.1", server->url("/").text(), "x", "command:[\"true\"]"});
    ASSERT_TRUE(account);
    auto cal = add_remote_calendar(*store, {*account, "calendar", url.text(), std::nullopt});
    ASSERT_TRUE(cal);
    auto sync = [&] {
        // The calendar is read from the store for each call, because a sync saves its new token
        // there and the next one has to start from it.
        CalDavClient client(*HttpClient::create(server->url("/")));
        return sync_caldav_calendar(*store, client, **get_remote_calendar(*store, *cal)).line();
    };
    auto find = [&](const std::string& uid) -> std::optional<CalendarEvent> {
        auto events = store->list_events();
        for (auto& e : *events)
            if (e.uid == uid) return e;
        return std::nullopt;
    };
    ASSERT_EQ(test::other_device(url, "", "", {"add", "there", "From there"}).status, 0);
    auto here = CalendarEvent::create(*cal, "From here", now_utc());
    here.source = EventSource::CalDav;
    here.dirty = true;
    ASSERT_TRUE(store->upsert_event(here));

    // The action runs first, then one sync must give the line. The steps share their state, so
    // their order is part of the test. An ASSERT inside an action ends just that action.
    struct Step {
        std::function<void()> act;
        std::string line;
    };
    const Step steps[] = {
        {[] {}, "calendar: pulled 1, pushed 1, removed 0, conflicts 0"},
        {[] {}, "calendar: pulled 0, pushed 0, removed 0, conflicts 0"},
        {[&] {
             ASSERT_EQ(test::other_device(url, "", "", {"edit", "there", "Edited there"}).status, 0);
             ASSERT_TRUE(store->soft_delete_event(*find(here.uid)->id));
         },
         "calendar: pulled 1, pushed 1, removed 0, conflicts 0"},
        {[&] {
             ASSERT_EQ(test::other_device(url, "", "", {"delete", "there"}).status, 0);
         },
         "calendar: pulled 0, pushed 0, removed 1, conflicts 0"},
    };
    // The first step pulls "there" and pushes "here"; the third pulls the edit and pushes the
    // deletion; the fourth removes what the other device deleted.
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(sync(), step.line);
    }
    EXPECT_TRUE(store->list_events()->empty());
    EXPECT_NE(test::other_device(url, "", "", {"show", here.uid}).status, 0);

    // A server that forgot both the token and every event it held: the
    // calendar stops with an error instead of being emptied here too.
    ASSERT_EQ(test::other_device(url, "", "", {"add", "again", "Again"}).status, 0);
    EXPECT_EQ(sync(), "calendar: pulled 1, pushed 0, removed 0, conflicts 0");
    ASSERT_EQ(test::other_device(url, "", "", {"delete", "again"}).status, 0);
    // With a valid token the same deletion was applied in the last step above. With an unknown one
    // the calendar must be listed in full, and an empty list cannot be told from a server that
    // lost its data, so the one event held here stays.
    ASSERT_TRUE(set_sync_token(*store, *cal, "http://example.org/forgotten-token"));
    EXPECT_EQ(sync(),
              "calendar: error: CalDAV error: the server lists no events in calendar, which holds 1 here; not "
              "syncing it, so nothing is deleted by mistake");
    EXPECT_TRUE(find("again"));
}

}  // namespace
}  // namespace pellor
