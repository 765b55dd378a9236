#pragma once
// The client side of the single-instance socket: one request line per
// connection, answered with "ok\n".
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "config/paths.hpp"

namespace pellor {

enum class InstanceCommand { Toggle, Show, Hide, ReloadTheme, ReloadConfig };

struct InstanceRequest {
    InstanceCommand command = InstanceCommand::Toggle;
    std::optional<std::pair<int, int>> position;
    bool operator==(const InstanceRequest&) const = default;
};

const char* instance_wire_word(InstanceCommand command);
// "toggle\n", "show 1700 30\n", ...
std::string instance_request_line(const InstanceRequest& request);

enum class InstanceDelivery {
    NoServer,  // nobody listens on the socket
    Answered,
    // Written to a listening popup that closed the connection unanswered
    // (it is shutting down).
    Dropped,
    // Written to a listening popup that did not answer in time: the request
    // waits in its queue and is handled once it serves.
    Unanswered,
};

// One request, waiting up to `reply_timeout` for the answer.
InstanceDelivery deliver_instance_request(const AppPaths& paths, const InstanceRequest& request,
                                          std::chrono::milliseconds reply_timeout);

// True when a running popup answered within 500 milliseconds. Never fails:
// every failure is false.
bool send_instance_request(const AppPaths& paths, const InstanceRequest& request);

}  // namespace pellor
