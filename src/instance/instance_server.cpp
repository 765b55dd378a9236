#include "instance/instance_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <thread>

#include "support/text.hpp"

namespace pellor {

namespace {

using Clock = std::chrono::steady_clock;

bool socket_address(const AppPaths& paths, sockaddr_un& addr) {
    std::string path = paths.socket_file().string();
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int bind_listener(const sockaddr_un& addr) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

enum class LockState { Held, Busy, Unavailable };

// A lock, never a probe of the socket, settles the race: between one
// popup's look at a stale file and its removal, another may have bound a
// live socket there. The lock goes with the process, however it ends.
LockState lock_beside(const sockaddr_un& addr, int& lock_fd) {
    std::string path = std::string(addr.sun_path) + ".lock";
    lock_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return LockState::Unavailable;
    int rc;
    do rc = ::flock(lock_fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return LockState::Held;
    bool busy = errno == EWOULDBLOCK;
    ::close(lock_fd);
    lock_fd = -1;
    return busy ? LockState::Busy : LockState::Unavailable;
}

// Someone accepts connections at the address. A non-blocking connect, so a
// live but busy popup with a full backlog counts as alive instead of
// blocking us.
bool someone_answers(const sockaddr_un& addr) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    bool alive = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return alive;
}

struct Pending {
    int fd = -1;
    std::string line;
    Clock::time_point deadline;
};

enum class ReadState { Waiting, Complete, Drop };

ReadState read_some(Pending& p, size_t max_bytes) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadState::Waiting;
            return ReadState::Drop;
        }
        if (n == 0) return ReadState::Complete;  // a line may end with the stream
        std::string_view chunk(buf, static_cast<size_t>(n));
        if (auto nl = chunk.find('\n'); nl != std::string_view::npos) {
            p.line.append(chunk.substr(0, nl + 1));
            return p.line.size() > max_bytes ? ReadState::Drop : ReadState::Complete;
        }
        p.line.append(chunk);
        if (p.line.size() > max_bytes) return ReadState::Drop;
    }
}

// Until the first pending connection's deadline; `idle` (-1: for ever)
// with none pending.
int wait_timeout(const std::deque<Pending>& pending, int idle) {
    if (pending.empty()) return idle;
    auto now = Clock::now();
    long long timeout = std::numeric_limits<int>::max();
    for (auto& p : pending) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now).count() + 1;
        timeout = std::clamp<long long>(left, 0, timeout);
    }
    return static_cast<int>(timeout);
}

void accept_waiting(int lfd, std::deque<Pending>& pending, const InstanceServerLimits& limits) {
    for (;;) {
        int cfd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (cfd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors and the like: skip, without spinning.
            if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        if (pending.size() >= limits.max_pending) {
            ::close(pending.front().fd);
            pending.pop_front();
        }
        pending.push_back(Pending{cfd, {}, Clock::now() + std::chrono::milliseconds(limits.line_timeout_ms)});
    }
}

}  // namespace

ShutdownSignal::ShutdownSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ShutdownSignal::~ShutdownSignal() {
    if (fd_ >= 0) ::close(fd_);
}

void ShutdownSignal::raise() {
    if (fd_ < 0) return;
    // Never read back: the count only grows, and a full counter (EAGAIN)
    // is readable all the same.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

InstanceListener& InstanceListener::operator=(InstanceListener&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        if (lock_fd_ >= 0) ::close(lock_fd_);
        fd_ = std::exchange(o.fd_, -1);
        lock_fd_ = std::exchange(o.lock_fd_, -1);
    }
    return *this;
}

InstanceListener::~InstanceListener() {
    if (fd_ >= 0) ::close(fd_);
    // Only after the socket is closed: whoever takes the lock next finds a
    // file nobody answers on.
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

InstanceClaim claim_instance_socket(const AppPaths& paths) {
    sockaddr_un addr;
    if (!socket_address(paths, addr)) return {};
    int lock_fd = -1;
    LockState lock = lock_beside(addr, lock_fd);
    if (lock == LockState::Busy) return {std::nullopt, true};
    auto give_up = [&](bool taken) {
        if (lock_fd >= 0) ::close(lock_fd);
        return InstanceClaim{std::nullopt, taken};
    };
    int fd = bind_listener(addr);
    if (fd < 0 && errno == EADDRINUSE) {
        // A popup that holds no lock (one of an older build) may serve here.
        if (someone_answers(addr)) return give_up(true);
        // Left behind by a popup that is gone.
        (void)::unlink(addr.sun_path);
        fd = bind_listener(addr);
    }
    if (fd < 0) return give_up(false);
    return {InstanceListener(fd, lock_fd), false};
}

std::optional<InstanceListener> bind_instance_socket(const AppPaths& paths) {
    return claim_instance_socket(paths).listener;
}

std::optional<InstanceRequest> parse_instance_request(std::string_view line) {
    if (!valid_utf8(line)) return std::nullopt;
    auto words = split_unicode_whitespace(line);
    if (words.empty()) return std::nullopt;
    InstanceRequest request;
    const std::string& word = words[0];
    if (word == "toggle")
        request.command = InstanceCommand::Toggle;
    else if (word == "show")
        request.command = InstanceCommand::Show;
    else if (word == "hide")
        request.command = InstanceCommand::Hide;
    else if (word == "reload" || word == "reload-theme")
        request.command = InstanceCommand::ReloadTheme;
    else if (word == "reload-config")
        request.command = InstanceCommand::ReloadConfig;
    else
        return std::nullopt;
    int x, y;
    if (words.size() >= 3 && parse_i32(words[1], x) && parse_i32(words[2], y)) request.position = std::pair{x, y};
    return request;
}

void serve_instance_socket(InstanceListener listener, std::shared_ptr<InstanceRequestSink> sink,
                           InstanceServerLimits limits) {
    // Only a sink that cannot wake us makes the loop look at it on its own.
    constexpr int kNoSignalPollMs = 250;
    const int lfd = listener.fd();
    const int stop_fd = sink->shutdown_fd();
    int flags = ::fcntl(lfd, F_GETFL);
    if (flags >= 0) (void)::fcntl(lfd, F_SETFL, flags | O_NONBLOCK);

    std::deque<Pending> pending;
    auto drop = [](Pending& p) { ::close(p.fd); };
    auto close_all = [&] {
        for (auto& p : pending) drop(p);
        pending.clear();
    };

    while (!sink->closed()) {
        // The listener, the shutdown signal, then the pending connections.
        std::vector<pollfd> fds;
        fds.push_back({lfd, POLLIN, 0});
        fds.push_back({stop_fd, POLLIN, 0});  // ignored by poll when -1
        for (auto& p : pending) fds.push_back({p.fd, POLLIN, 0});
        int timeout = wait_timeout(pending, stop_fd >= 0 ? -1 : kNoSignalPollMs);
        int rc = ::poll(fds.data(), fds.size(), timeout);
        if (rc < 0 && errno != EINTR) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (rc > 0 && fds[1].revents != 0) break;

        // Read the connections already waiting, in the order they came.
        std::deque<Pending> still;
        bool queue_closed = false;
        for (size_t i = 0; i < pending.size(); i++) {
            Pending& p = pending[i];
            ReadState state = ReadState::Waiting;
            if (rc > 0 && fds[i + 2].revents != 0) state = read_some(p, limits.max_line_bytes);
            if (state == ReadState::Waiting && Clock::now() >= p.deadline) state = ReadState::Drop;
            if (state == ReadState::Waiting) {
                still.push_back(std::move(p));
                continue;
            }
            // A line that is not text is a failed read: no reply.
            if (state == ReadState::Complete && !valid_utf8(p.line)) state = ReadState::Drop;
            if (state == ReadState::Complete && !queue_closed) {
                if (auto request = parse_instance_request(p.line)) {
                    if (!sink->deliver(*request)) queue_closed = true;
                }
                // The reply is three bytes on a fresh connection: it fits the
                // socket buffer, so a non-blocking send cannot stall us.
                if (!queue_closed) (void)::send(p.fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            drop(p);
        }
        pending = std::move(still);
        if (queue_closed) break;

        if (rc > 0 && (fds[0].revents & POLLIN)) accept_waiting(lfd, pending, limits);
    }
    close_all();
}

void spawn_instance_server(InstanceListener listener, std::shared_ptr<InstanceRequestSink> sink) {
    std::thread([l = std::move(listener), s = std::move(sink)]() mutable {
        serve_instance_socket(std::move(l), std::move(s));
    }).detach();
}

}  // namespace pellor
