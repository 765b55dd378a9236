#pragma once
// The client side of the single-instance socket: one request line per
// connection, answered with "ok\n".
#include <optional>
#include <string>
#include <utility>

#include "paths.hpp"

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

// True when a running popup answered. Never fails: every failure is false.
bool send_instance_request(const AppPaths& paths, const InstanceRequest& request);

}  // namespace pellor
