#pragma once
// HTTP requests for the sync engine over one reused libcurl handle, with
// redirects, credentials and limits handled here rather than by libcurl, so
// that a password only ever goes where the user's address allows.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "sync/url.hpp"

namespace pellor {

enum class HttpMethod { Get, Head, Put, Delete, Propfind, Proppatch, Report, Mkcalendar };

const char* method_name(HttpMethod method);

struct Credentials {
    std::string user;
    std::string password;
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    ServerUrl url;
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Depth", "1"}
    std::string body;
};

struct HttpResponse {
    long status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    ServerUrl url;  // where the answer finally came from, after redirects
    // From Retry-After on a 429 or 5xx answer, relative to now (a date in the
    // past gives zero).
    std::optional<std::chrono::seconds> retry_after;

    const std::string* header(const std::string& lower_name) const;
};

struct HttpLimits {
    std::chrono::milliseconds connect_timeout{15000};
    // A transfer slower than this many bytes a second for `low_speed_time`
    // is a hung connection.
    long low_speed_bytes = 16;
    std::chrono::seconds low_speed_time{60};
    std::chrono::milliseconds total_timeout{300000};
    std::size_t max_body_bytes = 20u * 1024 * 1024;
    int max_redirects = 5;
};

// Parses Retry-After: delay seconds or an HTTP date.
std::optional<std::chrono::seconds> parse_retry_after(const std::string& value);

// One client serves one thread at a time (it owns one libcurl handle); each
// sync thread makes its own.
class HttpClient {
public:
    // NAMED is the address the user gave: credentials go only to it and to
    // hosts may_send_credentials() allows for it.
    static Result<HttpClient> create(ServerUrl named, std::optional<Credentials> credentials = std::nullopt,
                                     HttpLimits limits = {});
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Sends the request, following up to `max_redirects` redirects. Any HTTP
    // status comes back as a response except 401, which is a CalDav error;
    // transport failures are Network errors naming the host.
    Result<HttpResponse> send(const HttpRequest& request);

    const ServerUrl& named() const;
    // "USER at HOST", as accounts are named; just HOST without credentials.
    std::string account_label() const;
    // The server answered 401 to the credentials: asking again with them
    // cannot help until the user changes the password.
    bool credentials_refused() const;

private:
    struct State;
    explicit HttpClient(std::unique_ptr<State> state);
    Result<HttpResponse> send_once(const HttpRequest& request, bool with_credentials);
    std::unique_ptr<State> state_;
};

// "host" or "host:port", to name a server in messages.
std::string host_label(const ServerUrl& url);

}  // namespace pellor
