/*
 * Feeds literal XML to the DAV reader and checks what comes out, then parses the request builders'
 * output with the same reader. A body goes through parse_multistatus, which yields either
 * responses and a sync token or an error with a kind and a display text. Request bodies are
 * compared only after parse_xml has read them back, so their exact layout is not fixed here. The
 * tests share no state and use no server.
 */
#include <gtest/gtest.h>

#include "sync/dav_xml.hpp"

namespace pellor {
namespace {

// Radicale answers in a default namespace, Xandikos with prefixes; both must
// read the same.
TEST(DavXml, ReadsMultistatusByNamespaceWhateverThePrefixes) {
    struct Case {
        const char* body;
        const char* data;
    };
    // The bodies differ in more than prefixes. The second puts status before prop, pads the href
    // with spaces and wraps the calendar text in CDATA, so the reader may depend on neither
    // element order nor raw whitespace around an href.
    const Case cases[] = {
        {R"(<?xml version="1.0"?>
<multistatus xmlns="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
 <response><href>/cal/a%20b.ics</href>
  <propstat><prop><getetag>"e1"</getetag><C:calendar-data>BEGIN:VCALENDAR&#13;
END:VCALENDAR</C:calendar-data></prop><status>HTTP/1.1 200 OK</status></propstat>
  <propstat><prop><displayname/></prop><status>HTTP/1.1 404 Not Found</status></propstat>
 </response>
 <response><href>/cal/gone.ics</href><status>HTTP/1.1 404 Not Found</status></response>
 <sync-token>http://x/sync/7</sync-token>
</multistatus>)",
         "BEGIN:VCALENDAR\r\nEND:VCALENDAR"},
        {R"(<ns0:multistatus xmlns:ns0="DAV:" xmlns:ns1="urn:ietf:params:xml:ns:caldav">
 <ns0:response><ns0:href> /cal/a%20b.ics </ns0:href>
  <ns0:propstat><ns0:status>HTTP/1.1 200 OK</ns0:status><ns0:prop><ns0:getetag>"e1"</ns0:getetag>
   <ns1:calendar-data><![CDATA[BEGIN:VCALENDAR)"
         "\r\n"
         R"(END:VCALENDAR]]></ns1:calendar-data></ns0:prop></ns0:propstat>
 </ns0:response>
 <ns0:response><ns0:href>/cal/gone.ics</ns0:href><ns0:status>HTTP/1.1 404 Not Found</ns0:status></ns0:response>
 <ns0:sync-token>http://x/sync/7</ns0:sync-token>
</ns0:multistatus>)",
         // XML reads a literal CR LF as LF; only a character reference keeps the CR.
         "BEGIN:VCALENDAR\nEND:VCALENDAR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto ms = parse_multistatus(c.body);
        ASSERT_TRUE(ms) << ms.error().display();
        ASSERT_EQ(ms->responses.size(), 2u);
        EXPECT_EQ(ms->sync_token, "http://x/sync/7");
        const DavResponse& a = ms->responses[0];
        EXPECT_EQ(a.href, "/cal/a%20b.ics");
        ASSERT_TRUE(a.prop({kNsDav, "getetag"}));
        // The quotes belong to an ETag's value and must survive parsing.
        EXPECT_EQ(a.prop({kNsDav, "getetag"})->text, "\"e1\"");
        ASSERT_TRUE(a.prop({kNsCalDav, "calendar-data"}));
        EXPECT_EQ(a.prop({kNsCalDav, "calendar-data"})->text, c.data);
        // In the first body displayname sits in a propstat with status 404, and in the second it
        // is absent. Both must read as no property, so a property counts only under a successful
        // propstat.
        EXPECT_FALSE(a.prop({kNsDav, "displayname"})) << "a property the server did not find";
        // The local name matches but the namespace does not, so this catches a lookup by local
        // name alone.
        EXPECT_FALSE(a.prop({"urn:other", "getetag"}));
        // This response has no propstat. Its own status line, "HTTP/1.1 404 Not Found", has to end
        // up as the number 404.
        EXPECT_EQ(ms->responses[1].status, 404);
    }
}

TEST(DavXml, RefusesWhatIsNotAPlainDocumentAndNeverReadsOutside) {
    struct Case {
        const char* body;
        const char* error;
    };
    // The first two bodies must fail because of the DOCTYPE itself, hence the specific message
    // rather than a general read error. The last two are well-formed but have the wrong root: one
    // has the DAV namespace with another name, the other the right name with no namespace.
    const Case cases[] = {
        {R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY e SYSTEM "file:///etc/passwd">]>
<d:multistatus xmlns:d="DAV:"><d:response><d:href>&e;</d:href></d:response></d:multistatus>)",
         "declares a document type"},
        {R"(<!DOCTYPE m SYSTEM "http://127.0.0.1:1/dtd"><d:multistatus xmlns:d="DAV:"/>)", "declares a document type"},
        {R"(<d:multistatus xmlns:d="DAV:"><d:response>&undeclared;</d:response></d:multistatus>)", "could not be read"},
        {"<d:multistatus xmlns:d=\"DAV:\"><d:response>", "could not be read"},
        {"", "could not be read"},
        {R"(<d:error xmlns:d="DAV:"><d:valid-sync-token/></d:error>)", "not a DAV multistatus"},
        {R"(<multistatus><response/></multistatus>)", "not a DAV multistatus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto ms = parse_multistatus(c.body);
        ASSERT_FALSE(ms);
        EXPECT_EQ(ms.error().kind(), ErrorKind::CalDav);
        EXPECT_NE(ms.error().display().find(c.error), std::string::npos) << ms.error().display();
        // An expanded entity would bring in the passwd file, whose text normally has a "root:"
        // entry, so its absence shows that the content did not reach the message.
        EXPECT_EQ(ms.error().display().find("root:"), std::string::npos);
    }
    // The precondition comes back as a bare local name. The same elements outside the DAV
    // namespace give an empty string, not an error.
    EXPECT_EQ(error_precondition(R"(<d:error xmlns:d="DAV:"><d:valid-sync-token/></d:error>)"), "valid-sync-token");
    EXPECT_EQ(error_precondition("<error><valid-sync-token/></error>"), "");
    EXPECT_EQ(parse_status_line("HTTP/1.1 507 Insufficient Storage"), 507);
    // Zero stands for a line with no readable status, so callers must not take it for a real HTTP
    // code.
    EXPECT_EQ(parse_status_line("garbage"), 0);
}

TEST(DavXml, RequestBodiesEscapeTheirTextsAndReadBack) {
    // These characters are markup in XML. Unescaped, the first href would make the body
    // unparsable.
    const std::string hrefs[] = {"/cal/a&b<c>.ics", "/cal/\"q\".ics"};
    const auto multiget = parse_xml(multiget_body(hrefs));
    ASSERT_TRUE(multiget) << multiget.error().display();
    EXPECT_TRUE(multiget->is({kNsCalDav, "calendar-multiget"}));
    std::vector<std::string> read_back;
    // Only the href children are gathered, and the comparison below also fixes their order.
    for (const auto& c : multiget->children) {
        if (c.is({kNsDav, "href"})) read_back.push_back(c.text);
    }
    EXPECT_EQ(read_back, std::vector<std::string>(std::begin(hrefs), std::end(hrefs)));

    const QName props[] = {{kNsDav, "getetag"}, {kNsApple, "calendar-color"}};
    // With an empty token the sync-token element must still be written, because that is how a
    // client asks for a first, full synchronisation. The second token holds & and < to test
    // escaping.
    for (const char* token : {"", "http://x/sync?a=1&b=<2>"}) {
        const auto sync = parse_xml(sync_collection_body(token, props));
        ASSERT_TRUE(sync) << sync.error().display();
        ASSERT_TRUE(sync->child({kNsDav, "sync-token"}));
        EXPECT_EQ(sync->child({kNsDav, "sync-token"})->text, token);
        ASSERT_TRUE(sync->child({kNsDav, "prop"}));
        EXPECT_TRUE(sync->child({kNsDav, "prop"})->child({kNsApple, "calendar-color"}));
    }
    const auto propfind = parse_xml(propfind_body(props));
    ASSERT_TRUE(propfind);
    EXPECT_TRUE(propfind->contains({kNsDav, "getetag"}));
}

}  // namespace
}  // namespace pellor
