// Subscriptions against tools/feed-server, which answers with ETag and
// Last-Modified and gives 304 while they hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "run.hpp"
#include "servers.hpp"
#include "storage/database.hpp"
#include "storage/sync_state.hpp"
#include "sync/feed_sync.hpp"
#include "temp_dir.hpp"

namespace pellor {
namespace {

namespace fs = std::filesystem;

// tools/feed-server serving DIR; it prints its port first.
std::unique_ptr<test::ServerProcess> start_feed_server(const fs::path& dir) {
    // The argument and environment arrays are built before the fork, so the child only has to
    // redirect its output and exec.
    test::ExecVectors exec({"/usr/bin/python3", std::string(PELLOR_SYNC_TEST_TOOLS) + "/feed-server", dir.string()},
                           test::current_environment());
    int out[2];
    // Close-on-exec keeps both pipe ends out of the server. The copy that dup2 makes on descriptor
    // 1 does not inherit the flag, so standard output stays open across the exec.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        execvpe(exec.argv()[0], exec.argv(), exec.envp());
        // _exit ends the child without running the test program's exit handlers or flushing its
        // copied buffers. It is reached only when the exec failed.
        _exit(127);
    }
    // The parent has to drop its own write end. Otherwise a server that dies before printing would
    // never produce end of file, and the loop below would wait forever.
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // No text before the newline or end of file means there is no port. The child is killed in
    // case it still runs and then waited for, so that no zombie is left behind.
    if (line.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("the feed server did not start");
    }
    // From here the returned object is responsible for ending the process. A first line that does
    // not begin with a number makes std::stoi throw.
    return std::make_unique<test::ServerProcess>(pid, std::stoi(line));
}

// Builds one event that ends at 23:59 on its start day: from "20300101T090000Z" the first nine
// characters, "20300101T", are kept and "235900Z" is added. An empty uid leaves the UID line out.
// Text passed as extra must consist of whole lines ending in CR LF, since END:VEVENT follows
// directly.
std::string vevent(const std::string& uid, const std::string& summary, const std::string& start,
                   const std::string& dtstamp = "20250101T000000Z", const std::string& extra = "") {
    std::string text = "BEGIN:VEVENT\r\n";
    if (!uid.empty()) text += "UID:" + uid + "\r\n";
    return text + "DTSTAMP:" + dtstamp + "\r\nDTSTART:" + start + "\r\nDTEND:" + start.substr(0, 9) + "235900Z\r\n" +
           "SUMMARY:" + summary + "\r\n" + extra + "END:VEVENT\r\n";
}

// An empty name leaves out X-WR-CALNAME, which gives a feed that does not name itself.
std::string calendar(const std::string& events, const std::string& name = "Team feed") {
    std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//feed//EN\r\n";
    if (!name.empty()) head += "X-WR-CALNAME:" + name + "\r\n";
    return head + events + "END:VCALENDAR\r\n";
}

// The last line the server logged: "PATH STATUS".
std::string last_request(const fs::path& dir) {
    // The log must not be empty, because its final newline is removed first. With only one line
    // left rfind returns npos, and adding 1 wraps to 0, so the whole line is returned.
    std::string log = test::read_text(dir / "requests.log");
    log.pop_back();
    return log.substr(log.rfind('\n') + 1);
}

// A time that no sync running now would write, so a row still carrying it was not written.
constexpr const char* kOld = "2000-01-01T00:00:00Z";

// Gives each test its own feed directory, server and database with one subscription to cal.ics.
// The helpers open the database file anew each time, so what they see is what a sync really stored
// and not state held in memory.
class FeedSync : public ::testing::Test {
protected:
    // The order matters: the directory must exist before the server is pointed at it, and the
    // server must have reported its port before url() can build the subscription's address. The
    // feed file itself is not needed yet.
    void SetUp() override {
        fs::create_directories(feeds_);
        server_ = start_feed_server(feeds_);
        auto store = EventStore::open(paths_.database_file);
        calendar_id_ = *add_remote_calendar(*store, NewRemoteCalendar{std::nullopt, "Feed", url("cal.ics"), {}});
    }

    std::string url(const std::string& name) const { return server_->url("/" + name).text(); }
    void serve(const std::string& text) { test::write_text(feeds_ / "cal.ics", text); }

    // Loads the calendar again before each sync, so whatever the last one stored with it takes
    // part in the next. There are two levels of failure: a sync that could not run fails the
    // expectation here, while a feed that could not be fetched or read is returned in the report's
    // error for the caller to check.
    CalendarSyncReport sync(const HttpLimits& limits = feed_limits()) {
        auto store = EventStore::open(paths_.database_file);
        auto calendar = *get_remote_calendar(*store, calendar_id_);
        auto report = sync_feed(paths_, *calendar, limits);
        EXPECT_TRUE(report.has_value()) << report.error().debug();
        return *report;
    }

    // The calendar's rows by uid: title and updated_at.
    std::map<std::string, std::pair<std::string, std::string>> rows() {
        auto store = EventStore::open(paths_.database_file);
        auto s = *store->connection().cached("SELECT uid, title, updated_at FROM events WHERE calendar_id = ?1");
        // Parameters count from 1, but the result columns read below count from 0.
        s->bind(1, calendar_id_);
        std::map<std::string, std::pair<std::string, std::string>> out;
        while (*s->step()) out[s->text(0)] = {s->text(1), s->text(2)};
        return out;
    }

    // Every row looks written long ago, so a row written since shows.
    void age_rows() {
        auto store = EventStore::open(paths_.database_file);
        auto s = *store->connection().cached("UPDATE events SET updated_at = ?1");
        s->bind(1, kOld);
        // A failed assertion here returns only from this helper and does not stop the calling
        // test.
        ASSERT_TRUE(s->run());
    }

    // Member order matters. The paths below are built from dir_, and destruction runs in reverse,
    // so the server is ended before the directory it serves is removed.
    test::TempDir dir_;
    AppPaths paths_ = test::temp_paths(dir_);
    fs::path feeds_ = dir_ / "feeds";
    std::unique_ptr<test::ServerProcess> server_;
    int64_t calendar_id_ = 0;
};

// The steps run in order on one database, and each one's expectations rest on the rows the
// previous step left.
TEST_F(FeedSync, WritesOnlyWhatChangedAndKeepsDerivedUids) {
    const std::string no_uid = vevent("", "Without UID", "20300105T090000Z");
    struct Step {
        const char* what;
        std::string feed;
        long status;  // the server's answer
        int64_t pulled, removed;
        std::vector<std::string> titles;     // of the rows afterwards, sorted
        std::vector<std::string> untouched;  // titles of the rows left unwritten, sorted
    };
    // In the third step the server sends a full answer, yet nothing counts as pulled, so events
    // are compared without their DTSTAMP. In the fourth, the changed Alpha and the new Gamma make
    // 2 pulled, and the missing Beta makes 1 removed. The event without a UID also moves from
    // third to second place there, so its derived uid cannot depend on its position.
    const std::vector<Step> steps = {
        {"first fetch",
         calendar(vevent("a", "Alpha", "20300101T090000Z") + vevent("b", "Beta", "20300102T090000Z") + no_uid),
         200,
         3,
         0,
         {"Alpha", "Beta", "Without UID"},
         {}},
        {"unchanged: 304", "", 304, 0, 0, {"Alpha", "Beta", "Without UID"}, {"Alpha", "Beta", "Without UID"}},
        {"only DTSTAMP changed",
         calendar(vevent("a", "Alpha", "20300101T090000Z", "20250601T120000Z") +
                  vevent("b", "Beta", "20300102T090000Z", "20250601T120000Z") + no_uid),
         200,
         0,
         0,
         {"Alpha", "Beta", "Without UID"},
         {"Alpha", "Beta", "Without UID"}},
        {"one changed, one gone, one new",
         calendar(vevent("a", "Alpha moved", "20300103T090000Z") + no_uid + vevent("c", "Gamma", "20300104T090000Z")),
         200,
         2,
         1,
         {"Alpha moved", "Gamma", "Without UID"},
         {"Without UID"}},
    };
    std::string derived_uid;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // An empty feed leaves the file alone, modification time included, so the server can
        // answer 304.
        if (!step.feed.empty()) serve(step.feed);
        // This must come before the sync: only rows the sync then writes get a newer time than
        // kOld.
        age_rows();
        auto report = sync();
        EXPECT_EQ(report.error, std::nullopt);
        // The server's own log shows which answer was given. A sync that always downloaded
        // everything could report the same counts in the unchanged step, but would log 200 there.
        EXPECT_EQ(last_request(feeds_), "/cal.ics " + std::to_string(step.status));
        EXPECT_EQ(report.pulled, step.pulled);
        EXPECT_EQ(report.removed, step.removed);
        std::vector<std::string> titles, untouched;
        for (const auto& [uid, row] : rows()) {
            titles.push_back(row.first);
            if (row.second == kOld) untouched.push_back(row.first);
            if (row.first == "Without UID") {
                EXPECT_TRUE(uid.ends_with("@feed.pellor-calendar")) << uid;
                // The first step records the derived uid and later steps compare with it. A
                // changed uid would make the same event look like one removed and one added.
                if (derived_uid.empty()) derived_uid = uid;
                EXPECT_EQ(uid, derived_uid);
            }
        }
        // The map is ordered by uid, while the expected lists are ordered by title.
        std::sort(titles.begin(), titles.end());
        std::sort(untouched.begin(), untouched.end());
        EXPECT_EQ(titles, step.titles);
        EXPECT_EQ(untouched, step.untouched);
    }
}

// Each case starts from a successful sync and then breaks the feed in one way. The stored event
// must outlast the failure, and the error must be both reported and saved.
TEST_F(FeedSync, FailureKeepsTheEventsAndIsRecorded) {
    const std::string good = calendar(vevent("a", "Alpha", "20300101T090000Z"));
    HttpLimits small = feed_limits();
    // The good feed is a few hundred bytes and passes this limit. The oversized one carries a
    // description of 8000 characters and does not.
    small.max_body_bytes = 4096;
    struct Case {
        const char* what;
        std::optional<std::string> feed;  // none: the file is gone
        std::string error;                // part of the error text
    };
    const Case cases[] = {
        {"too large",
         calendar(vevent("a", "Alpha", "20300101T090000Z", "20250101T000000Z",
                         "DESCRIPTION:" + std::string(8000, 'x') + "\r\n")),
         "was larger than"},
        {"not a calendar", "<html><body>Sign in</body></html>\n", "not an iCalendar file"},
        {"gone", std::nullopt, "answered 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve(good);
        // This sync also ends the previous case's failure. All cases share one calendar, so
        // without a reset on success the count checked below would reach 2 and 3 instead of
        // staying at 1.
        ASSERT_EQ(sync(small).error, std::nullopt);
        if (c.feed)
            serve(*c.feed);
        else
            fs::remove(feeds_ / "cal.ics");
        auto report = sync(small);
        ASSERT_TRUE(report.error.has_value());
        EXPECT_NE(report.error->find(c.error), std::string::npos) << *report.error;
        // "Feed" is the name given to the calendar in SetUp.
        EXPECT_EQ(report.line(), "Feed: error: " + *report.error);
        auto kept = rows();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept.begin()->second.first, "Alpha");
        auto store = EventStore::open(paths_.database_file);
        auto calendar = *get_remote_calendar(*store, calendar_id_);
        // The saved error must equal the reported one, so a later listing can show the same text.
        EXPECT_EQ(calendar->last_error, report.error);
        EXPECT_EQ(calendar->failures, 1);
    }
}

// Runs the real program with a fresh home for each case and compares its whole standard output,
// then asks `account list` what was stored.
TEST(Subscribe, PrintsTheSubscriptionAndItsFirstSync) {
    test::TempDir feeds;
    auto server = start_feed_server(feeds.path());
    const std::string two = vevent("a", "Alpha", "20300101T090000Z") + vevent("b", "Beta", "20300102T090000Z");
    test::write_text(feeds / "named.ics", calendar(two));
    // This feed has no name of its own, so the subscription is expected to take the host as its
    // title.
    test::write_text(feeds / "plain.ics", calendar(two, ""));
    const std::string base = server->url("/").text();
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    const std::string synced = ": pulled 2, pushed 0, removed 0, conflicts 0\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // standard output, or a part of standard error for a failure before any line
        std::string listed;
    };
    // A failed first fetch and a refused address are different outcomes. For missing.ics the
    // command exits with 1, but the subscription stays and is listed with its error. The last two
    // are turned down before anything is stored. Plain http works for the loopback server in the
    // earlier cases but not for example.org.
    const Case cases[] = {
        {{"subscribe", base + "named.ics"},
         0,
         "Subscription 2: Team feed\nTeam feed" + synced,
         "subscription 2: Team feed (" + base + "named.ics), last sync "},
        {{"subscribe", "--name", "Mine", base + "named.ics"},
         0,
         "Subscription 2: Mine\nMine" + synced,
         "subscription 2: Mine ("},
        {{"subscribe", base + "plain.ics"},
         0,
         "Subscription 2: 127.0.0.1\n127.0.0.1" + synced,
         "subscription 2: 127.0.0.1 ("},
        {{"subscribe", base + "missing.ics"},
         1,
         "Subscription 2: 127.0.0.1\n127.0.0.1: error: " + host + " answered 404\n",
         ", error: " + host + " answered 404"},
        {{"subscribe", "ftp://example.org/cal.ics"}, 1, "", "No accounts or subscriptions"},
        {{"subscribe", "http://example.org/cal.ics"}, 1, "", "No accounts or subscriptions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        test::TempDir home;
        auto r = test::run_pellor(home, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (c.out.empty()) {
            EXPECT_NE(r.err.find("Error: CalDav("), std::string::npos) << r.err;
        }
        auto list = test::run_pellor(home, {"account", "list"});
        EXPECT_NE(list.out.find(c.listed), std::string::npos) << list.out;
        if (c.status == 0) {
            // The same address a second time must be refused, and the sync after it still finds
            // one remote calendar, so no duplicate was stored.
            auto again = test::run_pellor(home, c.args);
            EXPECT_EQ(again.status, 1);
            EXPECT_NE(again.err.find("already subscribed"), std::string::npos) << again.err;
            // `sync` fetches it with the rest: unchanged, so nothing pulled.
            auto sync = test::run_pellor(home, {"sync"});
            EXPECT_EQ(sync.status, 0) << sync.err;
            // Cuts the name out of the first output line. In "Subscription 2: Mine" the ": " is at
            // 14 and the line ends at 20, so 20 - 14 - 2 = 4 characters are taken from position
            // 16.
            const std::string name = c.out.substr(c.out.find(": ") + 2, c.out.find('\n') - c.out.find(": ") - 2);
            EXPECT_EQ(sync.out, "Sync scheduler configured for every 15 minutes; 1 remote calendars configured\n" +
                                    name + ": pulled 0, pushed 0, removed 0, conflicts 0\n");
        }
    }
}

// The reminder service syncs by itself: at its first tick it finds the
// subscription and fetches the feed's new version, with no one asking.
TEST(ServiceSync, TheServiceFetchesARemoteCalendarAtItsStart) {
    test::TempDir feeds;
    auto server = start_feed_server(feeds.path());
    test::write_text(feeds / "team.ics", calendar(vevent("a", "Alpha", "20300101T090000Z")));
    test::TempDir home;
    // This first sync stores Alpha alone. Beta joins the feed only afterwards, so finding two
    // events later proves that the service fetched by itself.
    ASSERT_EQ(test::run_pellor(home, {"subscribe", server->url("/team.ics").text()}).status, 0);
    test::write_text(feeds / "team.ics",
                     calendar(vevent("a", "Alpha", "20300101T090000Z") + vevent("b", "Beta", "20300102T090000Z")));
    test::write_text(home / "cache/pellor-calendar/events-enabled", "true\n");

    std::map<std::string, std::string> env;
    // Variables without a value are left out of the service's environment instead of being passed
    // as empty.
    for (const auto& [k, v] : test::home_env(home))
        if (v) env[k] = *v;
    env["PATH"] = "/usr/bin:/bin";
    // The address names a socket that does not exist in this fresh home, which keeps the service
    // off the session bus of whoever runs the tests.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home / "no-bus").string();
    test::ExecVectors exec({PELLOR_EXE, "service"}, env);
    const pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execvpe(exec.argv()[0], exec.argv(), exec.envp());
        _exit(127);
    }
    test::ServerProcess service(pid, 0);  // ended by process id when the test ends
    const AppPaths paths =
        AppPaths::from_bases("/etc/pellor-calendar", home / "data", home / "state", home / "cache", home / "config");
    bool fetched = false;
    // Polls at most 600 times with 50 ms between tries, about 30 seconds of waiting, and stops as
    // soon as both events are there.
    for (int i = 0; i < 600 && !fetched; i++) {
        // A database that cannot be opened or listed at this moment counts as not fetched yet and
        // is tried again.
        if (auto store = EventStore::open(paths.database_file); store) {
            auto events = store->list_events();
            fetched = events && events->size() == 2;
        }
        if (!fetched) usleep(50'000);
    }
    EXPECT_TRUE(fetched) << test::read_text(feeds / "requests.log");
    // The feed changed after the subscription, so the service must have received a full answer and
    // not a 304.
    EXPECT_EQ(last_request(feeds.path()), "/team.ics 200");
    // It synced in a child of its own, now reaped, so the sync engine and
    // its libraries never stay mapped in the long-lived service.
    const std::string proc = "/proc/" + std::to_string(pid);
    // Linux lists children per thread, so every task of the process has to be looked at. A child
    // that has exited but was not waited for is still listed, which is why an empty list also
    // proves the reaping.
    auto no_children = [&] {
        for (const auto& task : fs::directory_iterator(proc + "/task"))
            if (!test::read_text(task.path() / "children").empty()) return false;
        return true;
    };
    // The events can be visible before the syncing child has ended, so it gets up to about 10
    // seconds more.
    for (int i = 0; i < 200 && !no_children(); i++) usleep(50'000);
    EXPECT_TRUE(no_children());
    const std::string maps = test::read_text(proc + "/maps");
    // With an empty map the searches below would succeed without proving anything.
    ASSERT_FALSE(maps.empty());
    for (const char* lib : {"pellor-sync", "libcurl", "libxml2", "libsecret"})
        EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
}

}  // namespace
}  // namespace pellor
