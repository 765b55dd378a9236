#pragma once
// The server side of the single-instance socket, run by the popup on a
// thread of its own. It only reads request lines and posts messages.
#include <optional>
#include <string_view>

#include "instance_client.hpp"
#include "paths.hpp"
#include "ui/app/message_queue.hpp"
#include "ui/app/messages.hpp"

namespace pellor {

// Owns a listening socket descriptor.
class InstanceListener {
public:
    explicit InstanceListener(int fd) : fd_(fd) {}
    InstanceListener(InstanceListener&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    InstanceListener& operator=(InstanceListener&& o) noexcept;
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;
    ~InstanceListener();
    int fd() const { return fd_; }

private:
    int fd_;
};

// Binds the socket file; a file nobody answers on is stale and replaced.
// None when another popup answers there or the bind fails.
std::optional<InstanceListener> bind_instance_socket(const AppPaths& paths);

// Words split at runs of white space: the command word exactly, then an
// optional position when both numbers are signed 32-bit decimals.
std::optional<InstanceRequest> parse_instance_request(std::string_view line);
AppMsg instance_message(const InstanceRequest& request);

struct InstanceServerLimits {
    // Our own client writes its line at once; a silent client is dropped.
    int line_timeout_ms = 2000;
    size_t max_line_bytes = 8192;
    // Clients waited on at once; the oldest is dropped to make room.
    size_t max_pending = 32;
};

// Accepts connections, answers "ok\n" to every complete line and posts the
// recognised ones. Connections are read side by side, so a client that
// never finishes its line holds up nobody. Returns when the queue behind the
// sender is closed.
void serve_instance_socket(InstanceListener listener, MessageSender sender, InstanceServerLimits limits = {});

// serve_instance_socket on a detached thread.
void spawn_instance_server(InstanceListener listener, MessageSender sender);

}  // namespace pellor
