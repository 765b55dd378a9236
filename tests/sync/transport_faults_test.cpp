// What real servers rarely do, played by tools/fault-server.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "servers.hpp"
#include "storage/database.hpp"
#include "storage/sync_state.hpp"
#include "sync/caldav_client.hpp"
#include "sync/caldav_sync.hpp"
#include "sync/http_client.hpp"

namespace pellor {
namespace {

// Given to both the fault server and the clients, and searched for in bodies, error texts and the
// log, where it must not turn up.
constexpr const char* kPassword = "fault-pw-93c1";
// Stored in a file whose path the server is told. If it showed up in an error text, the XML parser
// would have read that file.
constexpr const char* kCanary = "canary-3f0b7d-never-to-be-seen";

// One server process and one directory serve all tests of the suite, so whatever the server counts
// or remembers carries over from test to test. A new test should use paths of its own where that
// matters.
class TransportFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        test::write_text(*dir_ / "canary", std::string(kCanary) + "\n");
        // release() hands ownership to the static pointer, and TearDownTestSuite deletes it.
        // Without that delete the server would not be killed.
        server_ =
            test::start_fault_server({"--canary", (*dir_ / "canary").string(), "--password", kPassword}).release();
    }
    static void TearDownTestSuite() {
        // The server goes first, as it was given the path of a file in the directory.
        delete server_;
        delete dir_;
    }

    // Each call builds a new client based at the server's root, with the user alice or with no
    // credentials. Dereferencing the result of create assumes success, which holds for a test only
    // while the server's URL is acceptable to it.
    static HttpClient client(bool credentials, HttpLimits limits = {}) {
        std::optional<Credentials> creds;
        if (credentials) creds = Credentials{"alice", kPassword};
        return *HttpClient::create(server_->url(), creds, limits);
    }
    static CalDavClient caldav() { return CalDavClient(client(true)); }

    static test::TempDir* dir_;
    static test::ServerProcess* server_;
};
test::TempDir* TransportFaults::dir_ = nullptr;
test::ServerProcess* TransportFaults::server_ = nullptr;

TEST_F(TransportFaults, AnswersRedirectsLimitsAndBackOff) {
    // Same port, different loopback address: the two strings differ only in the host, so a
    // redirect between them tests the host comparison and not the port.
    const std::string here = "127.0.0.1:" + std::to_string(server_->port());
    const std::string away = "127.0.0.2:" + std::to_string(server_->port());
    // Short limits let /hang fail after about a second without data instead of holding up the
    // suite; the total limit of 20 seconds bounds the other cases.
    HttpLimits quick;
    quick.low_speed_time = std::chrono::seconds(1);
    quick.total_timeout = std::chrono::milliseconds(20000);
    // Status 0 expects send to fail, and only then is kind read, so such a row must set it. A
    // negative retry_min means that the answer must carry no retry time at all; otherwise the time
    // must lie between the two bounds, both included.
    struct Case {
        const char* path;
        long status;                    // 0: fails
        std::optional<ErrorKind> kind;  // of the failure
        std::vector<std::string> says;  // in the answer's body or the error text
        long retry_min = -1, retry_max = -1;
    };
    // An HTTP error status is still an answer: 503, 429 and 404 come back as values, while refused
    // redirects, timeouts and oversized bodies are errors. The seconds forms are compared exactly,
    // as 120 to 120. /busy-date gets the range 3000 to 3600, because a date is turned into the
    // time left and that shrinks while the test runs.
    const Case cases[] = {
        {"/ok", 200, {}, {"fine"}},
        {"/redirect-here", 200, {}, {"fine"}},
        {"/redirect-away", 0, ErrorKind::CalDav, {here, away, "alice at 127.0.0.1"}},
        {"/redirect-loop", 0, ErrorKind::CalDav, {"too many redirects (more than 5)"}},
        {"/redirect-plain", 0, ErrorKind::CalDav, {"plain http is accepted only for this machine"}},
        {"/hang", 0, ErrorKind::Network, {here, "did not answer in time"}},
        {"/huge", 0, ErrorKind::Network, {here, "larger than 20 MB"}},
        {"/busy-seconds", 503, {}, {}, 120, 120},
        {"/busy-429", 429, {}, {}, 7, 7},
        {"/busy-date", 503, {}, {}, 3000, 3600},
        {"/missing", 404, {}, {}},
    };
    // Has to exist before the first request, since the checks after the loop read what all the
    // cases logged.
    test::TargetLog log("pellor_calendar::sync::http");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A client per case, so that a retry time or connection from one case cannot influence the
        // next.
        auto http = client(true, quick);
        const auto r = http.send({HttpMethod::Get, server_->url(c.path), {}, {}});
        std::string text;
        if (c.status == 0) {
            ASSERT_FALSE(r) << r->status;
            EXPECT_EQ(r.error().kind(), *c.kind);
            text = r.error().display();
        } else {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(r->status, c.status);
            text = r->body;
            // The absence is checked too, so a retry time made up for a plain 200 or 404 would
            // fail here.
            if (c.retry_min < 0) {
                EXPECT_FALSE(r->retry_after);
            } else {
                ASSERT_TRUE(r->retry_after);
                EXPECT_GE(r->retry_after->count(), c.retry_min);
                EXPECT_LE(r->retry_after->count(), c.retry_max);
            }
        }
        for (const auto& s : c.says) EXPECT_NE(text.find(s), std::string::npos) << text;
        // Checked for answers and errors alike, whatever text the case expects.
        EXPECT_EQ(text.find(kPassword), std::string::npos);
    }
    // Proves that the capture received the requests; without it the two absence checks below would
    // also pass on an empty log.
    EXPECT_NE(log.text().find("GET " + here), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find(kPassword), std::string::npos);
    EXPECT_EQ(log.text().find("Authorization"), std::string::npos);

    // Without credentials there is nothing to protect, but plain http still
    // only goes to this machine.
    auto anonymous = client(false);
    const auto r = anonymous.send({HttpMethod::Get, server_->url("/redirect-here"), {}, {}});
    ASSERT_TRUE(r) << r.error().display();
    // The answer carries the address reached after the redirect, not the one asked for.
    EXPECT_EQ(r->url.path, "/ok");
    // Nothing is expected to listen on port 1, so the connection is refused at once. The error
    // must name host and port.
    const auto nobody = HttpClient::create(*parse_server_url("http://127.0.0.1:1/"))
                            ->send({HttpMethod::Get, *parse_server_url("http://127.0.0.1:1/"), {}, {}});
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error().kind(), ErrorKind::Network);
    EXPECT_NE(nobody.error().display().find("could not reach 127.0.0.1:1"), std::string::npos);
}

TEST_F(TransportFaults, TokenErrorsConflictsAndMissingEtags) {
    auto dav = caldav();
    // With a token in hand, these refusals are not errors: the call succeeds and reports the token
    // as invalid, which tells the caller to start over from a listing.
    for (const char* path : {"/sync-500/", "/sync-507/", "/sync-409/", "/sync-403/"}) {
        SCOPED_TRACE(path);
        const auto changes = dav.sync_collection(server_->url(path), "http://x/sync/1");
        ASSERT_TRUE(changes) << changes.error().display();
        EXPECT_TRUE(changes->token_invalid);
    }
    // A cut-short answer is still usable: the changes and removals it did contain are returned
    // along with the new token, and truncated says there is more. That must stay distinct from an
    // invalid token. Hrefs come back as absolute URLs and ETags keep their quotes.
    const auto partial = dav.sync_collection(server_->url("/truncated/"), "http://fault/sync/1");
    ASSERT_TRUE(partial) << partial.error().display();
    EXPECT_TRUE(partial->truncated);
    EXPECT_FALSE(partial->token_invalid);
    EXPECT_EQ(partial->token, "http://fault/sync/2");
    ASSERT_EQ(partial->changed.size(), 1u);
    EXPECT_EQ(partial->changed[0].href, server_->url("/truncated/a.ics").text());
    EXPECT_EQ(partial->changed[0].etag, "\"a1\"");
    EXPECT_EQ(partial->removed, std::vector<std::string>{server_->url("/truncated/gone.ics").text()});

    // The counterpart of /sync-403/ above: the same status, but here it is reported as an error,
    // so the status alone does not decide.
    const auto forbidden = dav.sync_collection(server_->url("/sync-403-other/"), "http://x/sync/1");
    ASSERT_FALSE(forbidden);
    EXPECT_NE(forbidden.error().display().find("answered 403 to REPORT /sync-403-other/"), std::string::npos);
    // Asked for the whole collection, a refusal only means: list it instead.
    const auto whole = dav.sync_collection(server_->url("/sync-403-other/"), "");
    ASSERT_TRUE(whole) << whole.error().display();
    EXPECT_TRUE(whole->token_invalid);

    // The last argument is the ETag the caller believes is current; empty means that the object is
    // new. An empty ETag in the result means that the server sent none, and the upload still
    // counts as done.
    const auto created = dav.put(server_->url("/put-noetag/a.ics"), "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "");
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_FALSE(created->conflict);
    EXPECT_EQ(created->etag, "");

    // An outdated ETag yields a successful result with conflict set, not an error, so callers have
    // to look at the flag before treating the write as done.
    const auto stale_put = dav.put(server_->url("/stale/a.ics"), "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "\"e1\"");
    const auto stale_delete = dav.remove(server_->url("/stale/a.ics"), "\"e1\"");
    ASSERT_TRUE(stale_put && stale_delete);
    EXPECT_TRUE(stale_put->conflict);
    EXPECT_TRUE(stale_delete->conflict);

    // The call itself fails, and the waiting time is left on the client, to be read afterwards.
    const auto busy = dav.list(server_->url("/busy-seconds"));
    ASSERT_FALSE(busy);
    ASSERT_TRUE(dav.retry_after());
    EXPECT_EQ(dav.retry_after()->count(), 120);
}

// A first sync asks for the whole collection in one sync-collection report;
// a server that refuses that, or cuts it short, is listed instead, and an
// ETag missing from the multiget comes from the listing.
TEST_F(TransportFaults, AFirstSyncListsACalendarWhoseWholeReportIsRefusedOrCut) {
    for (const char* path : {"/cal-refuse/", "/cal-truncate/"}) {
        SCOPED_TRACE(path);
        // A new store for each path, so both start as a first sync without a token and the count
        // of 2 cannot include objects from the other path.
        test::TempDir dir;
        auto store = EventStore::open(dir / "calendar.db");
        ASSERT_TRUE(store) << store.error().display();
        auto account = add_account(*store, {"alice at 127.0.0.1", server_->url().text(), "alice", "command: x"});
        ASSERT_TRUE(account) << account.error().display();
        auto id = add_remote_calendar(*store, {*account, "Faulty", server_->url(path).text(), std::nullopt});
        ASSERT_TRUE(id) << id.error().display();
        auto dav = caldav();
        // The lookup result is unwrapped twice, once for success and once for the calendar being
        // found.
        const auto report = sync_caldav_calendar(*store, dav, **get_remote_calendar(*store, *id));
        ASSERT_FALSE(report.error) << *report.error;
        EXPECT_EQ(report.pulled, 2);

        const auto objects = list_remote_objects(*store, *id);
        ASSERT_TRUE(objects && objects->size() == 2u);
        // Compared by position, so this relies on list_remote_objects returning a before b. The
        // titles below are sorted first and need no such order.
        EXPECT_EQ((*objects)[0].etag, "\"a1\"");
        EXPECT_EQ((*objects)[1].etag, "\"b1\"");
        std::vector<std::string> titles;
        const auto events = store->list_events();
        ASSERT_TRUE(events);
        for (const auto& e : *events)
            if (e.calendar_id == *id) titles.push_back(e.title);
        std::sort(titles.begin(), titles.end());
        EXPECT_EQ(titles, (std::vector<std::string>{"Faulty A", "Faulty B"}));
        // A token is stored even though the objects came from a listing, in the refused case as
        // well as the cut one.
        EXPECT_EQ((*get_remote_calendar(*store, *id))->sync_token, "http://fault/cal/1");
    }
}

// Runs the three calls that parse server XML against the same document. Each must refuse it
// because it declares a document type, before any entity matters, so a new parsing call belongs in
// this list too.
TEST_F(TransportFaults, AnExternalEntityIsNeverRead) {
    auto dav = caldav();
    const auto listed = dav.list(server_->url("/xxe/"));
    const auto changes = dav.sync_collection(server_->url("/xxe/"), "");
    const auto state = dav.calendar_state(server_->url("/xxe/"));
    // All three must have failed before error() is read from them below.
    ASSERT_TRUE(!listed && !changes && !state);
    for (const auto* error : {&listed.error(), &changes.error(), &state.error()}) {
        EXPECT_EQ(error->kind(), ErrorKind::CalDav);
        EXPECT_NE(error->display().find("document type"), std::string::npos) << error->display();
        EXPECT_EQ(error->display().find(kCanary), std::string::npos);
    }
}

TEST_F(TransportFaults, DigestAuthenticationAndOneAttemptWithAWrongPassword) {
    struct Case {
        const char* path;
        const char* password;
        bool accepted;
    };
    const Case cases[] = {
        {"/digest/right", kPassword, true},
        {"/digest/wrong", "wrong-pw-0d1f", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto http = *HttpClient::create(server_->url(), Credentials{"alice", c.password});
        const auto r = http.send({HttpMethod::Get, server_->url(c.path), {}, {}});
        if (c.accepted) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(r->body, "fine");
            continue;
        }
        ASSERT_FALSE(r);
        // The whole text is compared, which also shows that it names the account but not the
        // password that was tried.
        EXPECT_EQ(r.error().display(),
                  "CalDAV error: the server refused the user name or password for alice at 127.0.0.1");
        // The challenge and one answer to it: no retrying.
        auto counter = client(false);
        // The path becomes "/count/digest/wrong", whose body is the number of requests seen for
        // /digest/wrong. Another request to that path anywhere in the suite would raise the count
        // above 2.
        const auto count = counter.send({HttpMethod::Get, server_->url(std::string("/count") + c.path), {}, {}});
        ASSERT_TRUE(count);
        EXPECT_EQ(count->body, "2");
    }
}

TEST_F(TransportFaults, DiscoveryRefusesACalendarHomeOnAnotherHost) {
    // Discovery starts from the client's base URL, so this client is created with /elsewhere/
    // instead of the root.
    auto dav = CalDavClient(*HttpClient::create(server_->url("/elsewhere/"), Credentials{"alice", kPassword}));
    const auto calendars = dav.discover();
    ASSERT_FALSE(calendars);
    EXPECT_EQ(calendars.error().kind(), ErrorKind::CalDav);
    const std::string text = calendars.error().display();
    // Both hosts must appear, so the reader of the error can see where the calendar home was and
    // which server it was compared with.
    EXPECT_NE(text.find("127.0.0.2:" + std::to_string(server_->port())), std::string::npos) << text;
    EXPECT_NE(text.find("127.0.0.1:" + std::to_string(server_->port())), std::string::npos) << text;
}

// No test may switch verification off, so a certificate nobody signed is
// refused like any other failure to reach the server.
TEST(TransportTls, ACertificateThatIsNotTrustedIsRefused) {
    test::TempDir dir;
    const auto made = test::run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                         (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto server = test::start_fault_server({"--tls", (dir / "cert.pem").string(), (dir / "key.pem").string()});
    const ServerUrl url = *parse_server_url("https://127.0.0.1:" + std::to_string(server->port()) + "/ok");
    auto http = *HttpClient::create(url, Credentials{"alice", kPassword});
    const auto r = http.send({HttpMethod::Get, url, {}, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Network);
    EXPECT_NE(r.error().display().find("could not reach 127.0.0.1:" + std::to_string(server->port())),
              std::string::npos);
    // Tells a refused certificate from a server that is simply not there, which gives the same
    // kind and the same opening words.
    EXPECT_NE(r.error().display().find("certificate"), std::string::npos) << r.error().display();
}

TEST(RetryAfter, ReadsSecondsAndDates) {
    EXPECT_EQ(parse_retry_after("120"), std::chrono::seconds(120));
    EXPECT_EQ(parse_retry_after(" 7 "), std::chrono::seconds(7));
    // A date in the past gives zero, meaning no wait is left, and not nullopt, which stands for a
    // value that could not be read.
    EXPECT_EQ(parse_retry_after("Wed, 21 Oct 2015 07:28:00 GMT"), std::chrono::seconds(0));
    EXPECT_EQ(parse_retry_after("soon"), std::nullopt);
    EXPECT_EQ(parse_retry_after(""), std::nullopt);
}

}  // namespace
}  // namespace pellor
