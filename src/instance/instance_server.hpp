#pragma once
// The server side of the single-instance socket, run by the popup on a
// thread of its own. It only reads request lines and hands them on.
#include <memory>
#include <optional>
#include <string_view>

#include "instance/instance_client.hpp"
#include "config/paths.hpp"

namespace pellor {

// Owns a listening socket descriptor, and the lock on the file beside the
// socket that makes its holder the socket's one owner while it lives.
class InstanceListener {
public:
    explicit InstanceListener(int fd, int lock_fd = -1) : fd_(fd), lock_fd_(lock_fd) {}
    InstanceListener(InstanceListener&& o) noexcept
        : fd_(std::exchange(o.fd_, -1)), lock_fd_(std::exchange(o.lock_fd_, -1)) {}
    InstanceListener& operator=(InstanceListener&& o) noexcept;
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;
    ~InstanceListener();
    int fd() const { return fd_; }

private:
    int fd_;
    int lock_fd_;
};

struct InstanceClaim {
    std::optional<InstanceListener> listener;
    // Another popup owns the socket, or is claiming it this very moment.
    bool taken = false;
};

// Decides atomically which of several popups started together owns the
// socket: the one that takes the lock beside it. The owner replaces a
// socket file nobody answers on. Neither a listener nor `taken` when the
// socket cannot be had at all (a path too long, a directory not writable).
InstanceClaim claim_instance_socket(const AppPaths& paths);
// The listener of claim_instance_socket; none when the socket is taken.
std::optional<InstanceListener> bind_instance_socket(const AppPaths& paths);

// Words split at runs of white space: the command word exactly, then an
// optional position when both numbers are signed 32-bit decimals.
std::optional<InstanceRequest> parse_instance_request(std::string_view line);

// A descriptor that turns readable, for good, when raised: what lets the
// server sleep until a client comes or its receiver goes.
class ShutdownSignal {
public:
    ShutdownSignal();
    ~ShutdownSignal();
    ShutdownSignal(const ShutdownSignal&) = delete;
    ShutdownSignal& operator=(const ShutdownSignal&) = delete;
    // -1 when no descriptor could be had.
    int fd() const { return fd_; }
    // From any thread, any number of times.
    void raise();

private:
    int fd_;
};

// Where the server hands the requests it recognises; what they mean is the
// receiver's business. Called from the server's thread.
class InstanceRequestSink {
public:
    virtual ~InstanceRequestSink() = default;
    // False when the receiver has gone: the request is dropped and the
    // server ends.
    virtual bool deliver(const InstanceRequest& request) = 0;
    virtual bool closed() const = 0;
    // Readable once closed() holds. Without one (-1) the server looks at
    // closed() a few times a second instead.
    virtual int shutdown_fd() const { return -1; }
};

struct InstanceServerLimits {
    // Our own client writes its line at once; a silent client is dropped.
    int line_timeout_ms = 2000;
    size_t max_line_bytes = 8192;
    // Clients waited on at once; the oldest is dropped to make room.
    size_t max_pending = 32;
};

// Accepts connections, answers "ok\n" to every complete line and delivers
// the recognised ones. Connections are read side by side, so a client that
// never finishes its line holds up nobody. Returns when the sink is closed.
void serve_instance_socket(InstanceListener listener, std::shared_ptr<InstanceRequestSink> sink,
                           InstanceServerLimits limits = {});

// serve_instance_socket on a detached thread.
void spawn_instance_server(InstanceListener listener, std::shared_ptr<InstanceRequestSink> sink);

}  // namespace pellor
