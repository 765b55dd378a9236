#include "sync/feed_sync.hpp"

#include <glib.h>

#include <utility>
#include <vector>

#include "calendar/occurrences.hpp"
#include "ical/ics_text.hpp"
#include "ical/import.hpp"
#include "ical/reader.hpp"
#include "storage/feed_events.hpp"
#include "support/text.hpp"

namespace pellor {

namespace {

// Derived UIDs are visibly ours, so an export shows where they came from.
constexpr std::string_view kDerivedUidDomain = "@feed.pellor-calendar";
constexpr size_t kMaxNameBytes = 200;

std::string sha256_hex(std::string_view data) {
    gchar* hex =
        g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()), data.size());
    std::string out(hex);
    g_free(hex);
    return out;
}

// Whether the import would take this UID as a key (it makes one up for a
// UID of blanks and control characters).
bool usable_uid(std::string_view raw) {
    std::string visible;
    ical::append_without_controls(visible, ical::unescape_text(raw));
    return !trim_unicode(visible).empty();
}

// A name from a feed or a command line as one line of bounded length.
std::string one_line_name(std::string_view text) {
    std::string clean;
    ical::append_without_controls(clean, text);
    for (char& c : clean)
        if (c == '\t') c = ' ';
    std::string out(trim_unicode(clean));
    if (out.size() > kMaxNameBytes) {
        size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) cut--;
        out.resize(cut);
    }
    return out;
}

// The text of every top-level VEVENT, in document order, written back as
// read but without DTSTAMP, which many servers set to the time of the
// request; and what else in the document changes how its events read.
class FeedScanner : public ical::Handler {
public:
    struct Component {
        std::string text;
        bool has_uid = false;
        bool has_start = false;
    };
    std::vector<Component> events;
    std::string context;  // time zone definitions and the calendar's zone
    std::optional<std::string> title;
    size_t calendars = 0;

    // What the import leaves out when broken, this leaves out too, so the
    // two lists of events still pair up.
    bool may_skip(std::string_view name, size_t depth) override { return import_skips_component(name, depth); }

    void begin_component(std::string_view name, size_t depth) override {
        if (depth == 0) {
            calendars++;
            return;
        }
        if (depth == 1 && name == "VEVENT") {
            events.emplace_back();
            target_ = Target::Event;
        } else if (depth == 1 && name == "VTIMEZONE") {
            target_ = Target::Context;
        }
        append("BEGIN:", name);
    }

    void property(const ical::ContentLine& line, size_t depth) override {
        if (depth == 0) {
            if (line.name == "X-WR-CALNAME" && !title) title = ical::unescape_text(line.value);
            if (line.name == "X-WR-TIMEZONE") context += std::string(line.value) + "\n";
            return;
        }
        if (target_ == Target::Event && depth == 1) {
            if (line.name == "DTSTAMP") return;
            if (line.name == "UID" && usable_uid(line.value)) events.back().has_uid = true;
            if (line.name == "DTSTART") events.back().has_start = true;
        }
        std::string text = line.name;
        for (const auto& p : line.params) {
            text += ';';
            text += p.name;
            text += '=';
            text.append(p.value);
        }
        append(text + ":", line.value);
    }

    void end_component(std::string_view name, size_t depth) override {
        append("END:", name);
        if (depth == 1) target_ = Target::None;
    }

private:
    enum class Target { None, Event, Context };

    void append(std::string_view head, std::string_view value) {
        std::string* out = target_ == Target::Event     ? &events.back().text
                           : target_ == Target::Context ? &context
                                                        : nullptr;
        if (!out) return;
        out->append(head);
        out->append(value);
        *out += '\n';
    }

    Target target_ = Target::None;
};

struct ParsedFeed {
    std::vector<CalendarEvent> events;
    std::optional<std::string> title;
};

// The feed's events keyed for the store: each carries the hash of its
// component (and of the zones it may name) in external_etag, and one
// without a UID gets a UID made from that hash.
Result<ParsedFeed> parse_feed(std::string_view body, int64_t calendar_id, Instant now) {
    FeedScanner scanner;
    if (auto err = ical::read_document(body, scanner); err || scanner.calendars == 0)
        return fail(AppError::ics("the feed is not an iCalendar file" + (err ? ": " + err->message : std::string{})));
    auto events = parse_ics_text(body, calendar_id, now);
    if (!events) return fail(events.error());
    // The import leaves out the events without a start, as the scanner's
    // list does below; what remains pairs up one to one.
    std::erase_if(scanner.events, [](const FeedScanner::Component& c) { return !c.has_start; });
    if (scanner.events.size() != events->size())
        return fail(AppError::ics("the feed's events could not be told apart"));
    const std::string context_hash = sha256_hex(scanner.context);
    for (size_t i = 0; i < events->size(); i++) {
        CalendarEvent& e = (*events)[i];
        const std::string own_hash = sha256_hex(scanner.events[i].text);
        e.external_etag = sha256_hex(own_hash + context_hash);
        if (!scanner.events[i].has_uid) {
            // Keeps a moved instance's suffix, which the import put after
            // the UID it made up.
            std::string rest = e.uid.substr(series_uid(e.uid).size());
            e.uid = own_hash.substr(0, 32) + std::string(kDerivedUidDomain) + rest;
        }
    }
    ParsedFeed out{std::move(*events), std::nullopt};
    if (scanner.title)
        if (auto name = one_line_name(*scanner.title); !name.empty()) out.title = std::move(name);
    return out;
}

// A validator goes back into a request header: one without line breaks.
std::optional<std::string> header_safe(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    for (char c : *value)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return std::nullopt;
    return value;
}

std::optional<std::string> response_header(const HttpResponse& response, const char* name) {
    if (const std::string* v = response.header(name)) return header_safe(*v);
    return std::nullopt;
}

struct Fetched {
    std::optional<HttpResponse> response;  // none: unchanged since the validators
};

struct FeedFailure {
    std::string text;
    std::optional<std::chrono::seconds> retry_after;
};

std::variant<Fetched, FeedFailure> fetch(const RemoteCalendar& calendar, const HttpLimits& limits) {
    auto url = parse_server_url(calendar.remote_url);
    if (!url) return FeedFailure{url.error().payload_text(), std::nullopt};
    auto client = HttpClient::create(*url, std::nullopt, limits);
    if (!client) return FeedFailure{client.error().payload_text(), std::nullopt};
    HttpRequest request{HttpMethod::Get, *url, {{"Accept", "text/calendar, */*;q=0.5"}}, {}};
    if (auto etag = header_safe(calendar.http_etag)) request.headers.emplace_back("If-None-Match", *etag);
    if (auto since = header_safe(calendar.http_last_modified))
        request.headers.emplace_back("If-Modified-Since", *since);
    auto response = client->send(request);
    if (!response) return FeedFailure{response.error().payload_text(), std::nullopt};
    if (response->status == 304) return Fetched{};
    if (response->status < 200 || response->status > 299)
        return FeedFailure{host_label(response->url) + " answered " + std::to_string(response->status),
                           response->retry_after};
    return Fetched{std::move(*response)};
}

Result<CalendarSyncReport> record_failure(EventStore& store, CalendarSyncReport report, const FeedFailure& failure) {
    const Instant now = now_utc();
    SyncResult result{now, failure.text, std::nullopt};
    if (failure.retry_after) result.retry_at = now + *failure.retry_after;
    if (auto r = record_calendar_sync(store, report.calendar_id, result); !r) return fail(r.error());
    report.error = failure.text;
    return report;
}

}  // namespace

HttpLimits feed_limits() {
    HttpLimits limits;
    limits.max_body_bytes = 20u * 1024 * 1024;
    limits.total_timeout = std::chrono::seconds(120);
    return limits;
}

Result<CalendarSyncReport> sync_feed(const AppPaths& paths, const RemoteCalendar& calendar) {
    return sync_feed(paths, calendar, feed_limits());
}

Result<CalendarSyncReport> sync_feed(const AppPaths& paths, const RemoteCalendar& calendar, const HttpLimits& limits,
                                     std::optional<std::string>* feed_title) {
    CalendarSyncReport report;
    report.calendar_id = calendar.calendar_id;
    report.name = calendar.name;
    // The network first, with no store open: the popup's saves never wait
    // on a download.
    auto fetched = fetch(calendar, limits);
    auto store = EventStore::open(paths.database_file);
    if (!store) return fail(store.error());
    if (auto* failure = std::get_if<FeedFailure>(&fetched)) return record_failure(*store, report, *failure);
    const auto& response = std::get<Fetched>(fetched).response;
    if (response) {
        auto feed = parse_feed(response->body, calendar.calendar_id, now_utc());
        if (!feed) return record_failure(*store, report, FeedFailure{feed.error().payload_text(), std::nullopt});
        if (feed_title) *feed_title = feed->title;
        FeedValidators validators{response_header(*response, "etag"), response_header(*response, "last-modified")};
        auto changes = store_feed_events(*store, calendar.calendar_id, std::move(feed->events), validators);
        if (!changes) return fail(changes.error());
        report.pulled = changes->written;
        report.removed = changes->removed;
    }
    if (auto r = record_calendar_sync(*store, calendar.calendar_id, SyncResult{now_utc(), std::nullopt, std::nullopt});
        !r)
        return fail(r.error());
    return report;
}

Result<SyncOutcome> subscribe_feed(const AppPaths& paths, const SubscribeRequest& request) {
    auto url = parse_server_url(request.url);
    if (!url) return fail(url.error());
    std::optional<std::string> name;
    if (request.name) {
        name = one_line_name(*request.name);
        if (name->empty()) return fail(AppError::configuration("the subscription's name is empty"));
    }
    const std::string address = url->text();
    int64_t calendar_id = 0;
    {
        auto store = EventStore::open(paths.database_file);
        if (!store) return fail(store.error());
        // The new one is read whole now; only those before it need reading anew.
        if (auto r = refetch_remote_calendars_once(*store); !r) return fail(r.error());
        auto existing = list_remote_calendars(*store);
        if (!existing) return fail(existing.error());
        for (const auto& c : *existing) {
            if (c.is_subscription() && c.remote_url == address)
                return fail(AppError::configuration("already subscribed to that address as subscription " +
                                                    std::to_string(c.calendar_id) + ": " + c.name));
        }
        auto added = add_remote_calendar(
            *store, NewRemoteCalendar{std::nullopt, name.value_or(url->host), address, std::nullopt});
        if (!added) return fail(added.error());
        calendar_id = *added;
    }
    auto calendar = [&]() -> Result<RemoteCalendar> {
        auto store = EventStore::open(paths.database_file);
        if (!store) return fail(store.error());
        auto c = get_remote_calendar(*store, calendar_id);
        if (!c) return fail(c.error());
        if (!*c) return fail(AppError::database(SQLITE_NOTFOUND, "the new subscription is gone"));
        return std::move(**c);
    }();
    if (!calendar) return fail(calendar.error());
    std::optional<std::string> title;
    auto report = sync_feed(paths, *calendar, feed_limits(), &title);
    if (!report) return fail(report.error());
    if (!name && title) {
        auto store = EventStore::open(paths.database_file);
        if (!store) return fail(store.error());
        if (auto r = rename_calendar(*store, calendar_id, *title); !r) return fail(r.error());
        report->name = *title;
    }
    SyncOutcome outcome;
    outcome.lines.push_back("Subscription " + std::to_string(calendar_id) + ": " + report->name);
    outcome.lines.push_back(report->line());
    outcome.failed = report->error.has_value();
    return outcome;
}

}  // namespace pellor
