/*
 * Turns calendar operations into WebDAV requests and the XML answers into plain structs. Each
 * request goes through request(), which also refreshes the retry_after_ that status_error() reads,
 * so an error text must be built before the next request. Operations that accept nothing but a 207
 * go through multistatus(); those that give other statuses a meaning of their own call request()
 * directly. Hrefs in answers are resolved against the address that answered and handed out as
 * absolute texts, the form callers use as a key. An href that cannot be resolved fails the whole
 * operation, without a partial result.
 */
#include "sync/caldav_client.hpp"

#include <algorithm>
#include <cctype>

#include "support/text.hpp"
#include "sync/dav_xml.hpp"

namespace pellor {
namespace {

constexpr QName kResourceType{kNsDav, "resourcetype"};
constexpr QName kCollection{kNsDav, "collection"};
constexpr QName kDisplayName{kNsDav, "displayname"};
constexpr QName kGetEtag{kNsDav, "getetag"};
constexpr QName kContentType{kNsDav, "getcontenttype"};
constexpr QName kSyncToken{kNsDav, "sync-token"};
constexpr QName kSupportedReports{kNsDav, "supported-report-set"};
constexpr QName kSyncCollection{kNsDav, "sync-collection"};
constexpr QName kPrincipal{kNsDav, "current-user-principal"};
constexpr QName kHomeSet{kNsCalDav, "calendar-home-set"};
constexpr QName kCalendar{kNsCalDav, "calendar"};
constexpr QName kComponents{kNsCalDav, "supported-calendar-component-set"};
constexpr QName kCalendarData{kNsCalDav, "calendar-data"};
// The ctag and the colour are extensions from outside the DAV and CalDAV namespaces, so a server
// may well lack them; they then read as empty texts.
constexpr QName kCtag{kNsCalServer, "getctag"};
constexpr QName kColor{kNsApple, "calendar-color"};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Only the first character of DEPTH counts: '0' gives depth 0, anything else depth 1. The
// references stay valid because both lists are static; request() takes its headers by value and so
// works on a copy.
const Headers& xml_headers(const char* depth) {
    static const Headers zero{{"Depth", "0"}, {"Content-Type", "application/xml; charset=utf-8"}};
    static const Headers one{{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}};
    return depth[0] == '0' ? zero : one;
}

// A missing property and a blank one both give an empty text, so callers that must tell them apart
// have to ask prop() themselves.
std::string prop_text(const DavResponse& r, QName q) {
    const XmlElement* p = r.prop(q);
    return p ? std::string(trim(p->text)) : std::string();
}

// "#RRGGBB" from "#RRGGBB" or "#RRGGBBAA"; empty for anything else.
std::string normalise_color(std::string_view text) {
    text = trim(text);
    // The length is tested first, so text[0] is never read from an empty text. "#FF8800CC" has 9
    // characters and becomes "#FF8800", its last two digits dropped; "#F80" has 4 and gives an
    // empty text.
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return {};
    // The parameter is unsigned char because isxdigit is undefined for negative values, which
    // bytes above 127 can be as plain char.
    const bool hex = std::all_of(text.begin() + 1, text.end(), [](unsigned char c) { return std::isxdigit(c); });
    return hex ? std::string(text.substr(0, 7)) : std::string();
}

bool holds_events(const DavResponse& r) {
    const XmlElement* type = r.prop(kResourceType);
    if (!type || !type->child(kCalendar)) return false;
    const XmlElement* comps = r.prop(kComponents);
    if (!comps) return true;  // no restriction given: any component
    // Once a component set is given it must name VEVENT: a collection for VTODO alone, or one with
    // an empty set, is left out.
    return std::any_of(comps->children.begin(), comps->children.end(), [](const XmlElement& c) {
        return c.is({kNsCalDav, "comp"}) && c.attribute("name") == "VEVENT";
    });
}

// Collections are compared with and without their trailing slash.
bool same_resource(const ServerUrl& a, const ServerUrl& b) {
    // A lone "/" is kept, so the root stays distinct from an empty path; "/cal/a//" becomes
    // "/cal/a".
    auto strip = [](std::string p) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        return p;
    };
    return a.host == b.host && a.port == b.port && strip(a.path) == strip(b.path);
}

// A 403 counts only when its body names the valid-sync-token precondition, since a plain 403 is a
// refusal of access. The other three statuses count whatever the body says. The cost of a yes is
// that the caller drops its token and lists the collection.
bool is_token_error(const HttpResponse& r) {
    if (r.status == 500 || r.status == 507 || r.status == 409) return true;
    return r.status == 403 && error_precondition(r.body) == "valid-sync-token";
}

// The address comes from the caller because the href in RESP may be relative. Properties the
// server left out become empty fields.
CalendarInfo calendar_info(ServerUrl url, const DavResponse& resp) {
    CalendarInfo info;
    info.url = std::move(url);
    info.display_name = prop_text(resp, kDisplayName);
    info.color = normalise_color(prop_text(resp, kColor));
    info.ctag = prop_text(resp, kCtag);
    info.sync_token = prop_text(resp, kSyncToken);
    const XmlElement* reports = resp.prop(kSupportedReports);
    // The report name sits several levels down inside the set, under supported-report and report,
    // so a look at direct children would not find it.
    info.sync_collection = reports && reports->contains(kSyncCollection);
    return info;
}

}  // namespace

CalDavClient::CalDavClient(HttpClient http) : http_(std::move(http)) {}

Result<HttpResponse> CalDavClient::request(HttpMethod method, const ServerUrl& url, std::string body, Headers headers) {
    auto response = http_.send(HttpRequest{method, url, std::move(headers), std::move(body)});
    // An answer without a Retry-After clears the former value; a request that got no answer at all
    // leaves it as it was.
    if (response) retry_after_ = response->retry_after;
    return response;
}

AppError CalDavClient::status_error(const HttpResponse& response, HttpMethod method) {
    std::string text = host_label(response.url) + " answered " + std::to_string(response.status) + " to " +
                       method_name(method) + " " + response.url.path;
    if (retry_after_) text += " (retry after " + std::to_string(retry_after_->count()) + " s)";
    return AppError::caldav(std::move(text));
}

Result<CalDavClient::Answer> CalDavClient::multistatus(HttpMethod method, const ServerUrl& url, std::string body,
                                                       const char* depth) {
    auto r = request(method, url, std::move(body), xml_headers(depth));
    if (!r) return fail(r.error());
    // This comes before the parse and before r->url is moved out below, as status_error() still
    // needs that address.
    if (r->status != 207) return fail(status_error(*r, method));
    auto ms = parse_multistatus(r->body);
    if (!ms) return fail(ms.error());
    return Answer{std::move(r->url), std::move(*ms)};
}

Result<std::vector<CalendarInfo>> CalDavClient::discover() {
    const ServerUrl& named = http_.named();
    std::vector<ServerUrl> starts;
    // A named root is not added here, since "/" closes the list anyway: "/dav/" gives three
    // starting points, "/" gives two.
    if (named.path != "/") starts.push_back(named);
    for (const char* path : {"/.well-known/caldav", "/"}) {
        auto url = resolve_url(named, path);
        if (!url) return fail(url.error());
        starts.push_back(std::move(*url));
    }
    std::optional<ServerUrl> home;
    std::optional<ServerUrl> principal;
    // The first start that yields a principal or a home ends the search. A start that answers with
    // something other than 207 only passes the turn to the next, but a failed request or an
    // unreadable body ends discovery with its error.
    for (const ServerUrl& start : starts) {
        auto found = find_principal(start, home);
        if (!found) return fail(found.error());
        principal = std::move(*found);
        if (principal || home) break;
    }
    // The home is normally a property of the principal, so a start that named only the principal
    // needs this second look. It delivers through HOME; the principal it returns is not used.
    if (!home && principal) {
        auto again = find_principal(*principal, home);
        if (!again) return fail(again.error());
    }
    if (!home) {
        return fail(AppError::caldav("found no calendars at " + named.text() +
                                     ": the server names no calendar home for " + http_.account_label()));
    }
    return list_calendars(*home);
}

// One PROPFIND of START: the principal it names (if any), and the calendar
// home when START is the principal itself. An answer other than 207 means
// "not here" and yields neither.
Result<std::optional<ServerUrl>> CalDavClient::find_principal(const ServerUrl& start, std::optional<ServerUrl>& home) {
    const QName props[] = {kPrincipal, kHomeSet, kResourceType};
    auto r = request(HttpMethod::Propfind, start, propfind_body(props), xml_headers("0"));
    if (!r) return fail(r.error());
    if (r->status != 207) return std::optional<ServerUrl>();
    auto ms = parse_multistatus(r->body);
    if (!ms) return fail(ms.error());
    std::optional<ServerUrl> principal;
    for (const DavResponse& resp : ms->responses) {
        // The first home found stays, across responses and calls alike, because HOME belongs to
        // the caller. An empty href counts as no home.
        if (const XmlElement* h = resp.prop(kHomeSet); h && !h->href().empty() && !home) {
            auto url = resolve_url(r->url, h->href());
            if (!url) return fail(url.error());
            home = std::move(*url);
        }
        if (const XmlElement* p = resp.prop(kPrincipal); p && !p->href().empty() && !principal) {
            auto url = resolve_url(r->url, p->href());
            if (!url) return fail(url.error());
            principal = std::move(*url);
        }
    }
    return principal;
}

Result<std::vector<CalendarInfo>> CalDavClient::list_calendars(const ServerUrl& home) {
    const QName props[] = {kResourceType, kDisplayName, kColor, kCtag, kSyncToken, kSupportedReports, kComponents};
    // Depth 1 reaches the home and its direct members, so calendars nested deeper do not appear.
    // The home's own entry is dropped by holds_events() unless it is itself a calendar.
    auto answer = multistatus(HttpMethod::Propfind, home, propfind_body(props), "1");
    if (!answer) return fail(answer.error());
    const ServerUrl& answered = answer->url;
    const Multistatus* ms = &answer->multistatus;
    std::vector<CalendarInfo> out;
    for (const DavResponse& resp : ms->responses) {
        if (!holds_events(resp)) continue;
        auto url = resolve_url(answered, resp.href);
        if (!url) return fail(url.error());
        out.push_back(calendar_info(std::move(*url), resp));
    }
    return out;
}

Result<CalendarInfo> CalDavClient::calendar_state(const ServerUrl& calendar) {
    const QName props[] = {kResourceType, kDisplayName, kColor, kCtag, kSyncToken, kSupportedReports};
    auto answer = multistatus(HttpMethod::Propfind, calendar, propfind_body(props), "0");
    if (!answer) return fail(answer.error());
    const Multistatus* ms = &answer->multistatus;
    for (const DavResponse& resp : ms->responses) {
        // An entry with none of these three properties does not describe a collection. The first
        // that has one is used, with the caller's address kept even if a redirect answered.
        if (!resp.prop(kResourceType) && !resp.prop(kCtag) && !resp.prop(kSyncToken)) continue;
        return calendar_info(calendar, resp);
    }
    return fail(AppError::caldav(calendar.text() + " is not a calendar the server describes"));
}

Result<SyncChanges> CalDavClient::sync_collection(const ServerUrl& calendar, std::string_view token) {
    const QName props[] = {kGetEtag};
    auto r = request(HttpMethod::Report, calendar, sync_collection_body(token, props), xml_headers("0"));
    if (!r) return fail(r.error());
    SyncChanges out;
    // A server that cannot list a whole collection this way says so with
    // any refusal: asked for everything, that is no failure but a reason to
    // list the collection instead. Credentials and rate limits stay failures.
    const bool refused_whole =
        token.empty() && r->status >= 400 && r->status != 401 && r->status != 407 && r->status != 429;
    // With an empty token a 405 lands here and leads to a listing; with a token the same 405 is an
    // error below. A 409 lands here either way.
    if (is_token_error(*r) || refused_whole) {
        out.token_invalid = true;
        return out;
    }
    if (r->status != 207) return fail(status_error(*r, HttpMethod::Report));
    auto ms = parse_multistatus(r->body);
    if (!ms) return fail(ms.error());
    out.token = ms->sync_token;
    for (const DavResponse& resp : ms->responses) {
        auto url = resolve_url(r->url, resp.href);
        if (!url) return fail(url.error());
        // The entry for the collection itself is no resource. A 507 on it, inside a 207 answer, is
        // how the server says that the changes were cut short.
        if (same_resource(*url, calendar)) {
            out.truncated = out.truncated || resp.status == 507;
            continue;
        }
        // A removed resource is known by its status alone. An entry with neither such a status nor
        // an ETag is passed over.
        if (resp.status == 404 || resp.status == 410) {
            out.removed.push_back(url->text());
        } else if (const XmlElement* etag = resp.prop(kGetEtag)) {
            out.changed.push_back({url->text(), std::string(trim(etag->text))});
        }
    }
    return out;
}

Result<std::vector<RemoteItem>> CalDavClient::list(const ServerUrl& calendar) {
    const QName props[] = {kResourceType, kGetEtag, kContentType};
    auto answer = multistatus(HttpMethod::Propfind, calendar, propfind_body(props), "1");
    if (!answer) return fail(answer.error());
    const ServerUrl& answered = answer->url;
    const Multistatus* ms = &answer->multistatus;
    std::vector<RemoteItem> out;
    for (const DavResponse& resp : ms->responses) {
        const XmlElement* type = resp.prop(kResourceType);
        const XmlElement* etag = resp.prop(kGetEtag);
        // Without an ETag a later change could not be noticed, and a nested collection holds no
        // event text of its own.
        if (!etag || (type && type->child(kCollection))) continue;
        const std::string content_type = prop_text(resp, kContentType);
        // A missing type is let through; the prefix test accepts parameters, as in "text/calendar;
        // charset=utf-8".
        if (!content_type.empty() && !content_type.starts_with("text/calendar")) continue;
        auto url = resolve_url(answered, resp.href);
        if (!url) return fail(url.error());
        // Depth 1 also returns the collection, which may carry an ETag and no resource type and so
        // pass the tests above.
        if (same_resource(*url, calendar)) continue;
        out.push_back({url->text(), std::string(trim(etag->text))});
    }
    return out;
}

Result<std::vector<FetchedResource>> CalDavClient::multiget(const ServerUrl& calendar,
                                                            std::span<const std::string> hrefs) {
    std::vector<FetchedResource> out;
    // With a batch of 50, 120 hrefs go out as 50, 50 and 20; the min keeps subspan within its
    // bounds. No hrefs means no request and an empty result.
    for (std::size_t first = 0; first < hrefs.size(); first += kMultigetBatch) {
        std::vector<std::string> paths;
        for (const std::string& href : hrefs.subspan(first, std::min(kMultigetBatch, hrefs.size() - first))) {
            auto url = resolve_url(calendar, href);
            if (!url) return fail(url.error());
            // Only the path is sent; the host is the one the calendar's address names.
            paths.push_back(url->path);
        }
        auto answer = multistatus(HttpMethod::Report, calendar, multiget_body(paths), "1");
        if (!answer) return fail(answer.error());
        const ServerUrl& answered = answer->url;
        const Multistatus* ms = &answer->multistatus;
        for (const DavResponse& resp : ms->responses) {
            const XmlElement* data = resp.prop(kCalendarData);
            if (!data) continue;
            auto url = resolve_url(answered, resp.href);
            if (!url) return fail(url.error());
            // Results come in the server's order, so callers match them by href and not by
            // position. The ETag may be empty, and the calendar text is kept untrimmed.
            out.push_back({url->text(), prop_text(resp, kGetEtag), data->text});
        }
    }
    return out;
}

Result<WriteResult> CalDavClient::put(const ServerUrl& resource, std::string_view ical, std::string_view if_match) {
    Headers headers{{"Content-Type", "text/calendar; charset=utf-8"}};
    // "If-None-Match: *" makes the server refuse with 412 when the resource exists, so an empty
    // IF_MATCH can create but not overwrite.
    if (if_match.empty())
        headers.emplace_back("If-None-Match", "*");
    else
        headers.emplace_back("If-Match", std::string(if_match));
    auto r = request(HttpMethod::Put, resource, std::string(ical), std::move(headers));
    if (!r) return fail(r.error());
    WriteResult out;
    // A lost race is a result and not an error, so the caller can go on to settle the conflict.
    if (r->status == 412) {
        out.conflict = true;
        return out;
    }
    if (r->status / 100 != 2) return fail(status_error(*r, HttpMethod::Put));
    // Without this header the ETag stays empty, which push_family() takes as its cue to fetch the
    // resource and learn it.
    if (const std::string* etag = r->header("etag")) out.etag = *etag;
    return out;
}

Result<WriteResult> CalDavClient::remove(const ServerUrl& resource, std::string_view if_match) {
    Headers headers;
    // Without an ETag the request carries no condition and deletes whatever version is there.
    if (!if_match.empty()) headers.emplace_back("If-Match", std::string(if_match));
    auto r = request(HttpMethod::Delete, resource, {}, std::move(headers));
    if (!r) return fail(r.error());
    WriteResult out;
    if (r->status == 412) {
        out.conflict = true;
        return out;
    }
    // 404 and 410 mean that the goal is already reached, so a deletion repeated after a lost
    // answer still succeeds.
    if (r->status / 100 != 2 && r->status != 404 && r->status != 410) {
        return fail(status_error(*r, HttpMethod::Delete));
    }
    return out;
}

}  // namespace pellor
