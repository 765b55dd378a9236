#pragma once
// The CalDAV requests the sync engine makes: finding an account's calendars,
// asking what changed, fetching resources and writing them back with their
// ETags. Resource addresses are absolute URL texts throughout.
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "sync/dav_xml.hpp"
#include "sync/http_client.hpp"
#include "sync/url.hpp"

namespace pellor {

inline constexpr std::size_t kMultigetBatch = 50;

struct CalendarInfo {
    ServerUrl url;  // the collection
    std::string display_name;
    std::string color;  // "#RRGGBB", empty when the server has none
    std::string ctag;
    std::string sync_token;
    bool sync_collection = false;  // the server offers the sync-collection report here
};

struct RemoteItem {
    std::string href;  // absolute
    std::string etag;  // as the server wrote it, quotes included
};

struct FetchedResource {
    std::string href;
    std::string etag;
    std::string data;  // the iCalendar text
};

struct SyncChanges {
    // The server no longer accepts the token (or cannot report changes):
    // drop it and list the collection instead.
    bool token_invalid = false;
    // Only part of the changes came; ask again with `token`.
    bool truncated = false;
    std::vector<RemoteItem> changed;
    std::vector<std::string> removed;
    std::string token;
};

struct WriteResult {
    bool conflict = false;  // 412: the server holds another version than the one named
    std::string etag;       // the new ETag; empty when the server gave none
};

class CalDavClient {
public:
    explicit CalDavClient(HttpClient http);

    // From the address the user gave (the server's root will do): the
    // calendar collections of the user's home that hold events.
    Result<std::vector<CalendarInfo>> discover();
    // A collection's name, colour, ctag and sync token.
    Result<CalendarInfo> calendar_state(const ServerUrl& calendar);
    // The changes since TOKEN (empty: everything).
    Result<SyncChanges> sync_collection(const ServerUrl& calendar, std::string_view token);
    // Every calendar resource of the collection.
    Result<std::vector<RemoteItem>> list(const ServerUrl& calendar);
    // The resources named, fetched in batches of kMultigetBatch; a resource
    // gone meanwhile is simply missing from the result.
    Result<std::vector<FetchedResource>> multiget(const ServerUrl& calendar, std::span<const std::string> hrefs);
    // Creates the resource (IF_MATCH empty: only if none exists) or replaces
    // the version IF_MATCH names.
    Result<WriteResult> put(const ServerUrl& resource, std::string_view ical, std::string_view if_match);
    // Deletes the version IF_MATCH names (any, when empty); already gone
    // counts as done.
    Result<WriteResult> remove(const ServerUrl& resource, std::string_view if_match);

    // Retry-After of the last answer that failed with 429 or 5xx.
    std::optional<std::chrono::seconds> retry_after() const { return retry_after_; }
    HttpClient& http() { return http_; }

private:
    Result<HttpResponse> request(HttpMethod method, const ServerUrl& url, std::string body,
                                 std::vector<std::pair<std::string, std::string>> headers);
    AppError status_error(const HttpResponse& response, HttpMethod method);
    // A request that must be answered 207: its multistatus, with the address
    // that answered (after redirects) for resolving the hrefs in it.
    struct Answer {
        ServerUrl url;
        Multistatus multistatus;
    };
    Result<Answer> multistatus(HttpMethod method, const ServerUrl& url, std::string body, const char* depth);
    Result<std::optional<ServerUrl>> find_principal(const ServerUrl& start, std::optional<ServerUrl>& home);
    Result<std::vector<CalendarInfo>> list_calendars(const ServerUrl& home);

    HttpClient http_;
    std::optional<std::chrono::seconds> retry_after_;
};

}  // namespace pellor
