/*
 * Sends HTTP requests over a single libcurl handle and follows redirects itself, so that each new
 * address is checked before credentials go to it. `send` loops over `send_once`, which resets the
 * handle, sets it up, runs one transfer and gathers body and headers through two callbacks into a
 * Transfer made for that attempt. What lasts between requests sits in State: the handle with its
 * connections, the credentials, the auth mask and the refused flag. Transport failures and
 * oversized answers become errors in `send_once`, while 401 and redirect statuses are judged in
 * `send`.
 */
#include "sync/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <mutex>

#include "support/logging.hpp"
#include "support/text.hpp"

namespace pellor {
namespace {

std::shared_ptr<Logger> http_log() {
    static const auto log = logger_for("pellor_calendar::sync::http");
    return log;
}

// libcurl's global set-up runs once per process and its result is kept, so later callers see the
// same success or failure and a failed first try is not repeated. Threads that arrive together
// wait until the result is there.
bool global_init() {
    static std::once_flag once;
    static CURLcode rc = CURLE_OK;
    std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return rc == CURLE_OK;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is only defined for unsigned char values and EOF, so each byte is taken as unsigned
    // char; a negative char from a non-ASCII header would be undefined behaviour.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// What libcurl hands over while a transfer runs; reset for every attempt.
struct Transfer {
    std::string body;
    std::map<std::string, std::string> headers;
    // Must be set before the transfer: with 0, on_body refuses the first non-empty piece.
    std::size_t max_body = 0;
    bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Checked before appending, so the body never grows past the limit: with a limit of 10 and 8
    // bytes held, a piece of 2 is taken and a piece of 3 is refused. libcurl takes any return
    // value other than the byte count as a write error.
    if (t->body.size() + n > t->max_body) {
        t->too_large = true;
        return 0;  // ends the transfer at once
    }
    t->body.append(data, n);
    return n;
}

// libcurl calls this once per header line, status line and closing blank line included. Lines that
// are skipped still return n, since anything else would abort the transfer. The data has no
// terminating null, hence the view with its length.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    // A 401 or 100 before the final answer brings its own header block.
    if (line.starts_with("HTTP/")) {
        t->headers.clear();
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string name = lower(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    auto [it, inserted] = t->headers.emplace(name, value);
    // A repeated header is joined in order of arrival: `DAV: 1` followed by `dav: 2` leaves one
    // entry `dav` with the value `1, 2`.
    if (!inserted) it->second += ", " + value;
    return n;
}

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// 300 and 304 do not count, so `send` hands them to the caller as ordinary answers.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string megabytes(std::size_t bytes) {
    // Rounds up, so 1048577 bytes reads as 2 MB; the max below turns a limit of 0 into 1 MB.
    const std::size_t mb = (bytes + 1024 * 1024 - 1) / (1024 * 1024);
    return std::to_string(std::max<std::size_t>(mb, 1)) + " MB";
}

}  // namespace

// Held by pointer, so the header needs no curl types and moving a client leaves the handle where
// it is. A moved-from client has no State, and its other methods must not be called.
struct HttpClient::State {
    ServerUrl named;
    std::optional<Credentials> credentials;
    HttpLimits limits;
    CURL* curl = nullptr;
    // Both until the server has shown which it wants; then only that one, so
    // basic auth goes out with the first request instead of after a 401.
    unsigned long auth_mask = CURLAUTH_BASIC | CURLAUTH_DIGEST;
    // Set by `send` on a 401 to a request that carried credentials, and not cleared for the life
    // of the client.
    bool credentials_refused = false;

    ~State() {
        if (curl) curl_easy_cleanup(curl);
    }
};

const char* method_name(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "GET";
        case HttpMethod::Head: return "HEAD";
        case HttpMethod::Put: return "PUT";
        case HttpMethod::Delete: return "DELETE";
        case HttpMethod::Propfind: return "PROPFIND";
        case HttpMethod::Proppatch: return "PROPPATCH";
        case HttpMethod::Report: return "REPORT";
        case HttpMethod::Mkcalendar: return "MKCALENDAR";
    }
    return "GET";
}

// The name must be in lower case already, as on_header stores it: `Location` finds nothing. The
// pointer leads into this response's own map and is valid no longer than that entry.
const std::string* HttpResponse::header(const std::string& lower_name) const {
    const auto it = headers.find(lower_name);
    return it == headers.end() ? nullptr : &it->second;
}

std::optional<std::chrono::seconds> parse_retry_after(const std::string& value) {
    const std::string v(trim(value));
    if (v.empty()) return std::nullopt;
    if (std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); })) {
        // Ten digits may not fit a 32-bit long, and stol would throw, so longer numbers become
        // 999999999 seconds, nearly 32 years. Nine digits fit.
        if (v.size() > 9) return std::chrono::seconds(999999999);
        return std::chrono::seconds(std::stol(v));
    }
    // Anything not purely digits is tried as a date. One 90 seconds ahead gives 90, one already
    // past gives 0, and text that curl_getdate cannot read counts as no value.
    const time_t when = curl_getdate(v.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    const time_t now = std::time(nullptr);
    return std::chrono::seconds(when > now ? when - now : 0);
}

std::string host_label(const ServerUrl& url) {
    // An IPv6 address has colons of its own, so brackets keep the port apart: `::1` with port 8443
    // becomes `[::1]:8443`. A port of 0 is left out.
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (url.port != 0) host += ":" + std::to_string(url.port);
    return host;
}

// Fails only when libcurl cannot start; no connection is made before the first `send`. State owns
// the handle from the moment it exists.
Result<HttpClient> HttpClient::create(ServerUrl named, std::optional<Credentials> credentials, HttpLimits limits) {
    if (!global_init()) return fail(AppError::network("libcurl could not be initialised"));
    auto state = std::make_unique<State>();
    state->curl = curl_easy_init();
    if (!state->curl) return fail(AppError::network("libcurl could not create a connection handle"));
    state->named = std::move(named);
    state->credentials = std::move(credentials);
    state->limits = limits;
    return HttpClient(std::move(state));
}

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because destroying the unique_ptr needs the full State type, which the header
// only declares.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

const ServerUrl& HttpClient::named() const { return state_->named; }

std::string HttpClient::account_label() const {
    if (!state_->credentials) return state_->named.host;
    return state_->credentials->user + " at " + state_->named.host;
}

bool HttpClient::credentials_refused() const { return state_->credentials_refused; }

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
    const bool with_credentials = state_->credentials.has_value();
    HttpRequest current = request;
    // `hop` counts the redirects already followed. With a maximum of 5, the sixth redirect is an
    // error, so at most six calls to `send_once` are made.
    for (int hop = 0;; ++hop) {
        // This guards the address the caller gave. Redirect targets are checked further down,
        // before they become current, where the message can name both hosts.
        if (with_credentials && !may_send_credentials(state_->named, current.url)) {
            return fail(AppError::caldav("refusing to send the credentials for " + account_label() + " to " +
                                         host_label(current.url) + ", another host than " + host_label(state_->named)));
        }
        auto response = send_once(current, with_credentials);
        if (!response) return response;
        if (response->status == 401) {
            if (with_credentials) {
                state_->credentials_refused = true;
                return fail(AppError::caldav("the server refused the user name or password for " + account_label()));
            }
            return fail(AppError::caldav(host_label(current.url) + " asks for a user name and password"));
        }
        if (!is_redirect(response->status)) return response;
        const std::string* location = response->header("location");
        if (!location) {
            return fail(AppError::caldav(host_label(current.url) + " answered " + std::to_string(response->status) +
                                         " without saying where to go"));
        }
        if (hop >= state_->limits.max_redirects) {
            return fail(AppError::caldav("too many redirects (more than " +
                                         std::to_string(state_->limits.max_redirects) + ") from " +
                                         host_label(request.url)));
        }
        // Location may be relative, so it is resolved against the address that answered, which
        // after a first hop is no longer the caller's.
        auto next = resolve_url(current.url, *location);
        if (!next) return fail(next.error());
        if (with_credentials && !may_send_credentials(state_->named, *next)) {
            return fail(AppError::caldav(host_label(current.url) + " redirected to " + host_label(*next) +
                                         ", another host: the credentials for " + account_label() +
                                         " are not sent there"));
        }
        // 303 means the result is to be fetched with GET; HEAD stays as it is. The other redirects
        // keep method and body, so a moved PROPFIND or PUT arrives whole at the new address.
        if (response->status == 303 && current.method != HttpMethod::Head) {
            current.method = HttpMethod::Get;
            current.body.clear();
        }
        current.url = std::move(*next);
    }
}

Result<HttpResponse> HttpClient::send_once(const HttpRequest& request, bool with_credentials) {
    CURL* c = state_->curl;
    const HttpLimits& limits = state_->limits;
    // A reset keeps the connection cache, so the next request reuses the
    // connection when the server kept it open.
    curl_easy_reset(c);
    // libcurl keeps pointers to this and to error_text without copying them, so both must live
    // until curl_easy_perform returns.
    Transfer transfer;
    transfer.max_body = limits.max_body_bytes;
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string url = request.url.text();

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Signals act on the whole process, while clients may run on several threads at once.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "pellor-calendar");
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // A proxy from the environment has no business with this machine's own
    // servers.
    if (is_loopback_host(request.url.host)) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // curl_easy_setopt is variadic and converts nothing, so the durations' counts must be cast to
    // the long it reads.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    // A stall comes back as CURLE_OPERATION_TIMEDOUT, the same code as the two time limits above,
    // so all three end in the same message.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
    // Turns away an answer whose announced length is over the limit before its body is read;
    // on_body catches those that announce none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

    // HEAD needs NOBODY, since with only the method word changed libcurl would wait for a body
    // that never comes. PUT and the WebDAV methods change just the word and take their body from
    // POSTFIELDS.
    switch (request.method) {
        case HttpMethod::Get: curl_easy_setopt(c, CURLOPT_HTTPGET, 1L); break;
        case HttpMethod::Head: curl_easy_setopt(c, CURLOPT_NOBODY, 1L); break;
        default: curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_name(request.method)); break;
    }
    // A PUT with an empty body still counts as having one, so it goes out with a length of 0.
    const bool has_body = !request.body.empty() || request.method == HttpMethod::Put;
    if (has_body) {
        // The body is not copied and must stay unchanged until the transfer ends. The explicit
        // size lets it hold null bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    curl_slist* raw = nullptr;
    // No 100-continue round trip, and no form content type libcurl would
    // otherwise add to a body the caller gave none for.
    raw = curl_slist_append(raw, "Expect:");
    bool has_type = false;
    for (const auto& [name, value] : request.headers) {
        has_type = has_type || lower(name) == "content-type";
        raw = curl_slist_append(raw, (name + ": " + value).c_str());
    }
    // A name with nothing after the colon tells libcurl to leave that header out.
    if (has_body && !has_type) raw = curl_slist_append(raw, "Content-Type:");
    // curl_slist_append copies each string, so temporaries are fine above, but the list itself
    // must outlive the transfer.
    const std::unique_ptr<curl_slist, SlistFree> headers(raw);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    if (with_credentials) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, state_->auth_mask);
        curl_easy_setopt(c, CURLOPT_USERNAME, state_->credentials->user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, state_->credentials->password.c_str());
    }

    const CURLcode rc = curl_easy_perform(c);
    // libcurl keeps a copy of the password; it must not outlive the request
    // in a handle that is reused for other hosts.
    curl_easy_setopt(c, CURLOPT_PASSWORD, nullptr);
    const std::string host = host_label(request.url);
    // Comes before the general test of rc: when on_body stops the transfer, rc is a write error
    // and would be reported as an unreachable host.
    if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        return fail(
            AppError::network("the answer from " + host + " was larger than " + megabytes(limits.max_body_bytes)));
    }
    if (rc != CURLE_OK) {
        // error_text was zeroed at the start, so a null first byte means libcurl wrote no detail
        // and the general text for the code is used.
        const std::string text = error_text[0] ? error_text : curl_easy_strerror(rc);
        if (rc == CURLE_OPERATION_TIMEDOUT) {
            return fail(AppError::network(host + " did not answer in time (" + text + ")"));
        }
        return fail(AppError::network("could not reach " + host + ": " + text));
    }

    HttpResponse response;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    // Narrows the mask at most once per client, with digest preferred when both are offered. If
    // the server offered neither, the mask stays open and the next answer is looked at again.
    if (with_credentials && state_->auth_mask == (CURLAUTH_BASIC | CURLAUTH_DIGEST)) {
        long offered = 0;
        curl_easy_getinfo(c, CURLINFO_HTTPAUTH_AVAIL, &offered);
        if (offered & CURLAUTH_DIGEST)
            state_->auth_mask = CURLAUTH_DIGEST;
        else if (offered & CURLAUTH_BASIC)
            state_->auth_mask = CURLAUTH_BASIC;
    }
    response.headers = std::move(transfer.headers);
    response.body = std::move(transfer.body);
    response.url = request.url;
    if (response.status == 429 || response.status >= 500) {
        if (const std::string* value = response.header("retry-after")) response.retry_after = parse_retry_after(*value);
    }
    // The host only: a feed's secret address holds its key in the path.
    http_log()->debug("{} {} -> {}", method_name(request.method), host, response.status);
    return response;
}

}  // namespace pellor
