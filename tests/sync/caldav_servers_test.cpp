// The CalDAV requests against Radicale and Xandikos as Debian ships them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "servers.hpp"
#include "sync/caldav_client.hpp"
#include "sync/dav_xml.hpp"

namespace pellor {
namespace {

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "radicale-pw-5d2e";

struct Server {
    std::string name;
    // Members are destroyed in reverse order, so the process goes before the directory it was
    // started on.
    std::unique_ptr<test::TempDir> dir = std::make_unique<test::TempDir>();
    std::unique_ptr<test::ServerProcess> process;
    std::optional<Credentials> credentials;
    std::string home;                  // the path calendars are made under
    bool keeps_component_sets = true;  // Xandikos makes every calendar take every component

    // Credentials passed in replace the server's own for this one client; without them the stored
    // ones apply, which for Xandikos are none.
    CalDavClient client(const std::string& path = "/", std::optional<Credentials> creds = std::nullopt) const {
        return CalDavClient(*HttpClient::create(process->url(path), creds ? creds : credentials));
    }
};

// Only the name goes through xml_escape, which "Work & Play" needs to stay well-formed. Color and
// component are inserted as they stand, so they must be plain text such as #FF8800AA and VEVENT.
std::string mkcalendar_body(const std::string& name, const std::string& color, const std::string& component) {
    return "<?xml version=\"1.0\"?><c:mkcalendar xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\" "
           "xmlns:a=\"http://apple.com/ns/ical/\"><d:set><d:prop><d:displayname>" +
           xml_escape(name) + "</d:displayname><a:calendar-color>" + color +
           "</a:calendar-color><c:supported-calendar-component-set><c:comp name=\"" + component +
           "\"/></c:supported-calendar-component-set></d:prop></d:set></c:mkcalendar>";
}

// The ASSERT macros return from the function they stand in, which is why this one is void. A
// failure here ends this calendar's setup but does not stop start_servers.
void make_calendar(const Server& s, const std::string& slug, const std::string& name, const std::string& color,
                   const std::string& component) {
    auto dav = s.client();
    const auto r = dav.http().send({HttpMethod::Mkcalendar,
                                    s.process->url(s.home + slug + "/"),
                                    {{"Content-Type", "application/xml"}},
                                    mkcalendar_body(name, color, component)});
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->status, 201) << r->body;
    // Xandikos takes the colour only by PROPPATCH.
    const auto patch = dav.http().send(
        {HttpMethod::Proppatch,
         s.process->url(s.home + slug + "/"),
         {{"Content-Type", "application/xml"}},
         "<?xml version=\"1.0\"?><d:propertyupdate xmlns:d=\"DAV:\" xmlns:a=\"http://apple.com/ns/ical/\"><d:set>"
         "<d:prop><a:calendar-color>" +
             color + "</a:calendar-color></d:prop></d:set></d:propertyupdate>"});
    ASSERT_TRUE(patch) << patch.error().display();
    // 207 is Multi-Status: the request was processed, with a result for each property inside the
    // body. Whether the colour was really kept shows in the discovery test, which reads it back.
    ASSERT_EQ(patch->status, 207) << patch->body;
}

// Each server with a calendar "Work" for events and "Tasks" for to-dos only.
std::vector<Server> start_servers() {
    std::vector<Server> out(2);
    out[0].name = "radicale";
    out[0].process = test::start_radicale(*out[0].dir, kUser, kPassword);
    out[0].credentials = Credentials{kUser, kPassword};
    out[0].home = "/alice/";
    out[1].name = "xandikos";
    out[1].process = test::start_xandikos(*out[1].dir);
    out[1].home = "/user/calendars/";
    out[1].keeps_component_sets = false;
    // Radicale makes a user's home on the user's first request.
    (void)out[0].client().http().send({HttpMethod::Propfind, out[0].process->url("/alice/"), {{"Depth", "0"}}, {}});
    for (const Server& s : out) {
        // The ampersand checks escaping on the way out and parsing on the way back, and the
        // eight-digit colour checks that the alpha part is dropped. "shared" is a calendar of its
        // own so that the two-device test does not disturb the exact counts taken on "work".
        make_calendar(s, "work", "Work & Play", "#FF8800AA", "VEVENT");
        make_calendar(s, "tasks", "Tasks", "#00FF00", "VTODO");
        make_calendar(s, "shared", "Shared", "#0000FF", "VEVENT");
    }
    return out;
}

class CalDavServers : public ::testing::Test {
protected:
    // The servers start once and are shared by the tests of this fixture, so whatever a test
    // writes stays there for the next. A new test that leaves resources in "work" would break the
    // size checks in the listing test.
    static void SetUpTestSuite() { servers_ = new std::vector<Server>(start_servers()); }
    static void TearDownTestSuite() { delete servers_; }
    static std::vector<Server>* servers_;
};
std::vector<Server>* CalDavServers::servers_ = nullptr;

// Builds a complete calendar object holding one event, the form in which CalDAV stores a resource.
// The summary is not escaped for iCalendar, so commas, semicolons and line breaks have to stay out
// of it.
std::string event(const std::string& uid, const std::string& summary) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//pellor//test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260301T090000Z\r\nDTEND:20260301T100000Z\r\nSUMMARY:" + summary +
           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST_F(CalDavServers, DiscoveryFromTheRootFindsEventCalendarsWithNamesAndColours) {
    for (const Server& s : *servers_) {
        // From the root, discovery has to find its own way to the user's calendars; from the home
        // path it starts right at the collection that holds them.
        for (const std::string& start : {std::string("/"), s.home}) {
            SCOPED_TRACE(s.name + " from " + start);
            auto dav = s.client(start);
            const auto calendars = dav.discover();
            ASSERT_TRUE(calendars) << calendars.error().display();
            const auto work = std::find_if(calendars->begin(), calendars->end(),
                                           [](const CalendarInfo& c) { return c.display_name == "Work & Play"; });
            ASSERT_NE(work, calendars->end());
            EXPECT_EQ(work->url.text(), s.process->url(s.home + "work/").text());
            // The calendar was made with #FF8800AA, so the client is expected to cut the last two
            // digits.
            EXPECT_EQ(work->color, "#FF8800");
            EXPECT_TRUE(work->sync_collection);
            EXPECT_FALSE(work->sync_token.empty());
            // "Tasks" takes to-dos only and must be left out where the server remembers that.
            // Xandikos reports it as taking events too, so there it may be listed.
            if (s.keeps_component_sets) {
                for (const CalendarInfo& c : *calendars) EXPECT_NE(c.display_name, "Tasks");
            }

            const auto state = dav.calendar_state(work->url);
            ASSERT_TRUE(state) << state.error().display();
            // Nothing is written between the two requests, so the tokens have to agree.
            EXPECT_EQ(state->sync_token, work->sync_token);
            EXPECT_EQ(state->color, "#FF8800");
        }
    }
}

TEST_F(CalDavServers, WritesListsFetchesAndFollowsChanges) {
    for (const Server& s : *servers_) {
        SCOPED_TRACE(s.name);
        auto dav = s.client();
        const ServerUrl calendar = s.process->url(s.home + "work/");
        // The trailing slash on the calendar's URL matters: "round-0.ics" then resolves to a path
        // below work/ and does not replace that segment.
        const auto resource = [&](const std::string& uid) { return *resolve_url(calendar, uid + ".ics"); };
        // More than one multiget batch.
        std::map<std::string, std::string> etags;
        for (std::size_t i = 0; i < kMultigetBatch + 5; ++i) {
            const std::string uid = "round-" + std::to_string(i);
            // An empty etag asks for a create. The repeated put of round-0 below shows that this
            // is refused once the resource exists.
            const auto put = dav.put(resource(uid), event(uid, "Event " + std::to_string(i)), "");
            ASSERT_TRUE(put) << put.error().display();
            ASSERT_FALSE(put->conflict);
            etags[resource(uid).text()] = put->etag;
        }
        const auto again = dav.put(resource("round-0"), event("round-0", "Twice"), "");
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->conflict) << "a create never replaces";

        const auto listed = dav.list(calendar);
        ASSERT_TRUE(listed) << listed.error().display();
        ASSERT_EQ(listed->size(), etags.size());
        for (const RemoteItem& item : *listed) {
            // The keys are the full URL texts from resource(), so this also checks that list
            // returns its hrefs in that same form.
            ASSERT_TRUE(etags.contains(item.href)) << item.href;
            // A server may answer a PUT without an ETag, and then there is nothing to compare
            // with.
            if (!etags[item.href].empty()) {
                EXPECT_EQ(item.etag, etags[item.href]);
            }
        }
        std::vector<std::string> hrefs;
        for (const auto& [href, etag] : etags) hrefs.push_back(href);
        const auto fetched = dav.multiget(calendar, hrefs);
        ASSERT_TRUE(fetched) << fetched.error().display();
        ASSERT_EQ(fetched->size(), hrefs.size());
        for (const FetchedResource& r : *fetched) {
            // Cuts the uid out of the href: the 5 stands for the slash and ".ics". In
            // ".../work/round-7.ics" 12 characters remain from the last slash on, and 12 - 5 = 7
            // leaves "round-7". The line break in the search below keeps round-1 from matching
            // round-10.
            const std::string uid = r.href.substr(r.href.rfind('/') + 1, r.href.size() - r.href.rfind('/') - 5);
            // The XML parser reads the server's CR LF as LF, as XML requires.
            EXPECT_NE(r.data.find("UID:" + uid + "\n"), std::string::npos) << r.href;
            EXPECT_FALSE(r.etag.empty());
        }

        // An empty token asks for the whole collection, so each resource counts as changed and the
        // answer brings the token that later calls go on from.
        const auto first = dav.sync_collection(calendar, "");
        ASSERT_TRUE(first) << first.error().display();
        ASSERT_FALSE(first->token_invalid);
        EXPECT_EQ(first->changed.size(), etags.size());
        ASSERT_FALSE(first->token.empty());

        const std::string b = resource("round-1").text();
        const std::string c = resource("round-2").text();
        // The order matters. The first put succeeds and gives round-1 a new etag, which makes the
        // same old etag stale for the second put. The delete with a wrong etag has to come before
        // the real one, while round-2 still exists to be protected.
        const auto updated = dav.put(resource("round-1"), event("round-1", "Changed"), etags[b]);
        const auto stale_update = dav.put(resource("round-1"), event("round-1", "Lost"), etags[b]);
        const auto stale_delete = dav.remove(resource("round-2"), "\"not-the-etag\"");
        const auto deleted = dav.remove(resource("round-2"), etags[c]);
        const auto deleted_again = dav.remove(resource("round-2"), etags[c]);
        ASSERT_TRUE(updated && stale_update && stale_delete && deleted && deleted_again);
        EXPECT_FALSE(updated->conflict);
        EXPECT_NE(updated->etag, etags[b]);
        EXPECT_TRUE(stale_update->conflict);
        EXPECT_TRUE(stale_delete->conflict);
        EXPECT_FALSE(deleted->conflict);
        EXPECT_FALSE(deleted_again->conflict) << "already gone is done";

        // Seen from the first token, round-1 changed and round-2 is gone. The refused put and the
        // refused delete must leave no trace here.
        const auto next = dav.sync_collection(calendar, first->token);
        ASSERT_TRUE(next) << next.error().display();
        ASSERT_FALSE(next->token_invalid);
        ASSERT_EQ(next->changed.size(), 1u);
        EXPECT_EQ(next->changed[0].href, b);
        if (!updated->etag.empty()) {
            EXPECT_EQ(next->changed[0].etag, updated->etag);
        }
        EXPECT_EQ(next->removed, std::vector<std::string>{c});
        EXPECT_NE(next->token, first->token);

        std::string forged = first->token;
        // Turns a final 0 into 1 and anything else into 0, so the last character surely differs.
        // back() needs the non-empty token asserted above.
        forged.back() = forged.back() == '0' ? '1' : '0';
        const auto invalid = dav.sync_collection(calendar, forged + "-forged");
        ASSERT_TRUE(invalid) << invalid.error().display();
        EXPECT_TRUE(invalid->token_invalid);
    }
}

TEST_F(CalDavServers, AnotherDeviceSeesOurWritesAndWeSeeItsWrites) {
    for (const Server& s : *servers_) {
        SCOPED_TRACE(s.name);
        auto dav = s.client();
        const ServerUrl calendar = s.process->url(s.home + "shared/");
        const std::string user = s.credentials ? s.credentials->user : "";
        const std::string password = s.credentials ? s.credentials->password : "";
        // Uses EXPECT and not ASSERT because a fatal assertion needs a function that returns void,
        // and this lambda returns the device's output.
        const auto phone = [&](const std::vector<std::string>& action) {
            const auto r = test::other_device(calendar, user, password, action);
            EXPECT_EQ(r.status, 0) << r.err;
            return r.out;
        };
        // Taken before either side writes, so the next sync from this token reports exactly what
        // the two devices add.
        const auto start = dav.sync_collection(calendar, "");
        ASSERT_TRUE(start) << start.error().display();

        phone({"add", "phone-1", "From the phone"});
        const ServerUrl desk = *resolve_url(calendar, "desk-1.ics");
        const auto put = dav.put(desk, event("desk-1", "From the desk"), "");
        ASSERT_TRUE(put && !put->conflict);
        EXPECT_EQ(phone({"show", "desk-1"}), "From the desk\n");

        // This report holds our own desk-1 as well as the phone's event. The phone's resource is
        // therefore picked out by its summary, and its href is kept for the check of the deletion.
        const auto added = dav.sync_collection(calendar, start->token);
        ASSERT_TRUE(added) << added.error().display();
        std::vector<std::string> hrefs;
        for (const RemoteItem& item : added->changed) hrefs.push_back(item.href);
        const auto fetched = dav.multiget(calendar, hrefs);
        ASSERT_TRUE(fetched) << fetched.error().display();
        std::string phone_href;
        for (const FetchedResource& r : *fetched) {
            if (r.data.find("SUMMARY:From the phone") != std::string::npos) phone_href = r.href;
        }
        ASSERT_FALSE(phone_href.empty());

        phone({"edit", "desk-1", "Edited on the phone"});
        phone({"delete", "phone-1"});
        // Starting from the newer token leaves the additions out: just the edit of desk-1 and the
        // removal of the phone's event remain.
        const auto changed = dav.sync_collection(calendar, added->token);
        ASSERT_TRUE(changed) << changed.error().display();
        ASSERT_EQ(changed->changed.size(), 1u);
        EXPECT_EQ(changed->changed[0].href, desk.text());
        EXPECT_EQ(changed->removed, std::vector<std::string>{phone_href});
        // put->etag dates from before the phone's edit, so the server must refuse this write.
        const auto ours = dav.put(desk, event("desk-1", "Edited at the desk"), put->etag);
        ASSERT_TRUE(ours);
        EXPECT_TRUE(ours->conflict) << "the phone's edit is newer";
    }
}

TEST_F(CalDavServers, AWrongPasswordIsOneClearError) {
    // Radicale comes first in the list and is the server here that was started with a user and
    // password.
    const Server& radicale = servers_->front();
    auto dav = radicale.client("/", Credentials{kUser, "wrong-pw-77aa"});
    const auto calendars = dav.discover();
    ASSERT_FALSE(calendars);
    EXPECT_EQ(calendars.error().kind(), ErrorKind::CalDav);
    // The whole text is compared, which also proves that the rejected password is not part of the
    // message.
    EXPECT_EQ(calendars.error().display(),
              "CalDAV error: the server refused the user name or password for alice at 127.0.0.1");
}

}  // namespace
}  // namespace pellor
