#pragma once
// WebDAV's XML: reading a 207 multistatus by namespace and local name (servers
// differ in prefixes), and writing request bodies with their texts escaped.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace pellor {

inline constexpr std::string_view kNsDav = "DAV:";
inline constexpr std::string_view kNsCalDav = "urn:ietf:params:xml:ns:caldav";
inline constexpr std::string_view kNsCalServer = "http://calendarserver.org/ns/";
inline constexpr std::string_view kNsApple = "http://apple.com/ns/ical/";

struct QName {
    std::string_view ns;
    std::string_view name;
};

// An element with its namespace URI, local name, the concatenated text of
// its own text children, and its child elements.
struct XmlElement {
    std::string ns;
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;  // those without a namespace
    std::vector<XmlElement> children;

    bool is(QName q) const { return ns == q.ns && name == q.name; }
    const XmlElement* child(QName q) const;
    // Whether this element or any below it is Q.
    bool contains(QName q) const;
    std::string attribute(std::string_view name) const;
    // The trimmed text of the first DAV:href child, empty without one.
    std::string href() const;
};

// Parses a whole document. Nothing is fetched and no entity is expanded; a
// document that declares a DOCTYPE is refused outright.
Result<XmlElement> parse_xml(std::string_view body);

struct DavResponse {
    std::string href;
    int status = 0;                 // the response's own status line, 0 without one
    std::vector<XmlElement> props;  // the properties of its 2xx propstats
    std::string precondition;       // local name of a DAV:error child, if any

    const XmlElement* prop(QName q) const;
};

struct Multistatus {
    std::vector<DavResponse> responses;
    std::string sync_token;  // top-level DAV:sync-token of a sync-collection answer
};

Result<Multistatus> parse_multistatus(std::string_view body);

// The local name of the condition in a DAV:error answer ("valid-sync-token"),
// empty when the body is no such answer.
std::string error_precondition(std::string_view body);

// The status code of "HTTP/1.1 404 Not Found", 0 when unreadable.
int parse_status_line(std::string_view line);

std::string xml_escape(std::string_view text);

std::string propfind_body(std::span<const QName> props);
std::string sync_collection_body(std::string_view token, std::span<const QName> props);
std::string multiget_body(std::span<const std::string> hrefs);

}  // namespace pellor
