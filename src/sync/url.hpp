#pragma once
// Server addresses as the user typed them, and the rules for where a request
// may go: plain http only to this machine, and credentials only to the host
// the user named or one of the same registered domain.
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pellor {

struct ServerUrl {
    std::string scheme;  // "http" or "https" (webcal and webcals read as https)
    std::string user;    // from the address's user info, percent-decoded; may be empty
    std::string host;    // lower case, IPv6 without brackets
    int port = 0;        // 0 when the address gives none
    std::string path;    // at least "/"
    std::string query;   // without the "?"

    // The address again without user info: what is stored, shown and sent.
    std::string text() const;
};

// Reads an absolute address. Fails with a CalDav error for anything but
// http, https, webcal and webcals, for a missing host, and for plain http to
// a host that is not a loopback address (a password or a calendar would
// cross the network in the clear).
Result<ServerUrl> parse_server_url(std::string_view text);

// Resolves HREF (absolute, or a path as WebDAV servers answer) against BASE.
Result<ServerUrl> resolve_url(const ServerUrl& base, std::string_view href);

bool is_loopback_host(std::string_view host);

// Whether a request to TARGET may carry the credentials given for NAMED:
// the same scheme, host and port, or (for https) another host of the same
// registered domain, as iCloud's discovery sends p42-caldav.icloud.com for
// caldav.icloud.com. A public suffix never counts as a shared domain.
bool may_send_credentials(const ServerUrl& named, const ServerUrl& target);

}  // namespace pellor
