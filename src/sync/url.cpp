/*
 * Turns address text into a ServerUrl through libcurl's URL parser and decides where credentials
 * may go. parse_server_url and resolve_url differ only in how they fill the CURLU handle; both end
 * in from_handle, so an address the server names meets the same scheme, host and plain-http rules
 * as one the user typed. may_send_credentials compares two such results and relies on their
 * schemes and hosts being in lower case.
 */
#include "sync/url.hpp"

#include <curl/curl.h>
#include <libpsl.h>

#include <algorithm>
#include <memory>

#include "support/text.hpp"

namespace pellor {
namespace {

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// An absent part and a failed read both give an empty string. libcurl allocates the value, so it
// is copied and then released with curl_free.
std::string take_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

Result<ServerUrl> from_handle(CURLU* u, std::string_view shown) {
    ServerUrl url;
    url.scheme = lower(take_part(u, CURLUPART_SCHEME));
    if (url.scheme != "http" && url.scheme != "https") {
        return fail(
            AppError::caldav("unsupported address (only https, or http to this machine): " + std::string(shown)));
    }
    url.host = lower(take_part(u, CURLUPART_HOST));
    if (url.host.size() > 2 && url.host.front() == '[' && url.host.back() == ']') {
        url.host = url.host.substr(1, url.host.size() - 2);
    }
    if (url.host.empty()) return fail(AppError::caldav("the address names no host: " + std::string(shown)));
    // No default port is asked for, so an address without one leaves port at 0.
    if (const std::string port = take_part(u, CURLUPART_PORT); !port.empty()) url.port = std::stoi(port);
    url.user = take_part(u, CURLUPART_USER, CURLU_URLDECODE);
    // Path and query stay percent-encoded, unlike the user, so that text() can join them again
    // unchanged.
    url.path = take_part(u, CURLUPART_PATH);
    if (url.path.empty()) url.path = "/";
    url.query = take_part(u, CURLUPART_QUERY);
    if (url.scheme == "http" && !is_loopback_host(url.host)) {
        return fail(AppError::caldav("plain http is accepted only for this machine; use https: " + url.text()));
    }
    return url;
}

// Registered domain of HOST, empty for addresses and public suffixes.
std::string registered_domain(const std::string& host) {
    const char* domain = psl_registrable_domain(psl_builtin(), host.c_str());
    return domain ? std::string(domain) : std::string();
}

}  // namespace

std::string ServerUrl::text() const {
    std::string out = scheme + "://";
    // Only an IPv6 host holds a colon: "::1" with port 8080 gives "[::1]:8080".
    out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != 0) out += ":" + std::to_string(port);
    out += path;
    if (!query.empty()) out += "?" + query;
    return out;
}

Result<ServerUrl> parse_server_url(std::string_view text) {
    UrlHandle u(curl_url());
    if (!u) return fail(AppError::caldav("out of memory"));
    const std::string input(trim(text));
    // webcal:// is not a scheme libcurl knows; read it as https first.
    std::string as_given = input;
    for (const char* scheme : {"webcal://", "webcals://"}) {
        if (lower(input.substr(0, std::char_traits<char>::length(scheme))) == scheme) {
            as_given = "https://" + input.substr(std::char_traits<char>::length(scheme));
        }
    }
    // The flag lets unknown schemes through the parser, so that from_handle refuses them with its
    // own message.
    if (curl_url_set(u.get(), CURLUPART_URL, as_given.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return fail(AppError::caldav("not a valid address: " + input));
    }
    return from_handle(u.get(), input);
}

Result<ServerUrl> resolve_url(const ServerUrl& base, std::string_view href) {
    UrlHandle u(curl_url());
    if (!u) return fail(AppError::caldav("out of memory"));
    const std::string base_text = base.text();
    const std::string ref(trim(href));
    if (curl_url_set(u.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) {
        return fail(AppError::caldav("the server named an invalid address: " + ref));
    }
    return from_handle(u.get(), ref);
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    // 127.0.0.0/8, written as a dotted quad.
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

bool may_send_credentials(const ServerUrl& named, const ServerUrl& target) {
    if (target.scheme != named.scheme) return false;
    if (target.host == named.host) return target.port == named.port;
    if (target.scheme != "https") return false;
    const std::string a = registered_domain(named.host);
    // Two hosts without a registered domain would compare equal as empty strings, hence the first
    // test.
    return !a.empty() && a == registered_domain(target.host);
}

}  // namespace pellor
