/*
 * Checks how calendar server addresses are parsed, which addresses may receive a login, and how
 * hrefs from a server resolve against a request. The first two tests walk a table and put the
 * row's input in the trace, so a failure names its row. The later tests dereference what
 * parse_server_url returns without checking it, so they rest on the parsing that the first test
 * covers.
 */
#include <gtest/gtest.h>

#include "sync/url.hpp"

namespace pellor {
namespace {

TEST(SyncUrl, ReadsAddressesAndRefusesPlainHttpOffThisMachine) {
    struct Case {
        const char* input;
        const char* text;  // nullptr: refused
        const char* user;
    };
    const Case cases[] = {
        {"https://alice@Cloud.Example.com/remote.php/dav", "https://cloud.example.com/remote.php/dav", "alice"},
        {"webcal://calendar.example.org/feed.ics?k=1", "https://calendar.example.org/feed.ics?k=1", ""},
        {"WEBCALS://calendar.example.org/feed.ics", "https://calendar.example.org/feed.ics", ""},
        {"http://127.0.0.1:5232/", "http://127.0.0.1:5232/", ""},
        {"http://[::1]:8080", "http://[::1]:8080/", ""},
        {"http://bob%40home@localhost:1/x", "http://localhost:1/x", "bob@home"},
        {"http://calendar.example.org/", nullptr, ""},
        {"http://127.0.0.1.example.org/", nullptr, ""},
        {"ftp://example.org/", nullptr, ""},
        {"not an address", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = parse_server_url(c.input);
        // A refusal must also carry the CalDav kind. The continue keeps the checks below from
        // reading a url that does not exist.
        if (!c.text) {
            ASSERT_FALSE(url);
            EXPECT_EQ(url.error().kind(), ErrorKind::CalDav);
            continue;
        }
        ASSERT_TRUE(url) << url.error().display();
        EXPECT_EQ(url->text(), c.text);
        EXPECT_EQ(url->user, c.user);
    }
}

TEST(SyncUrl, CredentialsGoOnlyToTheNamedHostOrItsRegisteredDomain) {
    const auto named = *parse_server_url("https://caldav.icloud.com/");
    struct Case {
        const char* target;
        bool allowed;
    };
    // The p42 host passes because it shares icloud.com with the named one. Port 8443 fails
    // although the host is the same, and the last row only begins with the trusted name.
    const Case cases[] = {
        {"https://caldav.icloud.com/123/principal/", true}, {"https://p42-caldav.icloud.com/123/calendars/", true},
        {"https://caldav.icloud.com:8443/", false},         {"https://evil.example.com/", false},
        {"https://icloud.com.evil.example/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(may_send_credentials(named, *parse_server_url(c.target)), c.allowed);
    }
    // Two customers of one hosting suffix share no registered domain.
    EXPECT_FALSE(may_send_credentials(*parse_server_url("https://alice.github.io/"),
                                      *parse_server_url("https://mallory.github.io/")));
    const auto local = *parse_server_url("http://127.0.0.1:5232/");
    EXPECT_FALSE(may_send_credentials(local, *parse_server_url("http://127.0.0.1:5233/")));
}

TEST(SyncUrl, ResolvesServerHrefsAgainstTheRequest) {
    // The base ends in a slash, so a relative href lands below alice/, with its %20 left encoded.
    const auto base = *parse_server_url("https://dav.example.com/dav/alice/");
    EXPECT_EQ(resolve_url(base, "/dav/alice/work/")->text(), "https://dav.example.com/dav/alice/work/");
    EXPECT_EQ(resolve_url(base, "work/a%20b.ics")->text(), "https://dav.example.com/dav/alice/work/a%20b.ics");
    EXPECT_EQ(resolve_url(base, "https://p1.example.com/x/")->host, "p1.example.com");
    EXPECT_FALSE(resolve_url(base, "http://other.example.com/"));
}

}  // namespace
}  // namespace pellor
