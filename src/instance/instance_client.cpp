/*
 * Delivers one command to a running popup over a Unix stream socket and reports how far it got. A
 * request becomes a single text line, is written in full on a fresh connection, and one byte of
 * reply is awaited. Failures up to the connect mean no server; later ones are told apart by
 * whether the wait for the reply timed out.
 */
#include "instance/instance_client.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pellor {

const char* instance_wire_word(InstanceCommand command) {
    switch (command) {
        case InstanceCommand::Toggle: return "toggle";
        case InstanceCommand::Show: return "show";
        case InstanceCommand::Hide: return "hide";
        case InstanceCommand::ReloadTheme: return "reload-theme";
        case InstanceCommand::ReloadConfig: return "reload-config";
    }
    // Reached only if the value matches no enumerator, since each case above returns.
    return "toggle";
}

std::string instance_request_line(const InstanceRequest& request) {
    std::string line = instance_wire_word(request.command);
    if (request.position) {
        line += ' ';
        line += std::to_string(request.position->first);
        line += ' ';
        line += std::to_string(request.position->second);
    }
    line += '\n';
    return line;
}

InstanceDelivery deliver_instance_request(const AppPaths& paths, const InstanceRequest& request,
                                          std::chrono::milliseconds reply_timeout) {
    std::string path = paths.socket_file().string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy below includes the terminating NUL, so a path that exactly fills sun_path is
    // refused too.
    if (path.size() >= sizeof addr.sun_path) return InstanceDelivery::NoServer;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return InstanceDelivery::NoServer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return InstanceDelivery::NoServer;
    }
    // A zero time-out would mean none at all.
    long long timeout_us =
        std::max<long long>(1000, std::chrono::duration_cast<std::chrono::microseconds>(reply_timeout).count());
    // Split because tv_usec must stay below one million: 1500 ms gives 1 s and 500000 us.
    timeval tv{static_cast<time_t>(timeout_us / 1000000), static_cast<suseconds_t>(timeout_us % 1000000)};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    timeval write_tv{0, 500 * 1000};
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_tv, sizeof write_tv);

    std::string line = instance_request_line(request);
    size_t off = 0;
    while (off < line.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the process. A short write only advances `off`, and the loop sends the rest.
        ssize_t n = ::send(fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return InstanceDelivery::Dropped;
        }
        off += static_cast<size_t>(n);
    }
    // Any byte of reply means a popup is there; its content is not examined.
    char c;
    ssize_t n;
    do n = ::recv(fd, &c, 1, 0);
    while (n < 0 && errno == EINTR);
    // Taken before close, which may overwrite errno.
    bool timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    ::close(fd);
    if (n > 0) return InstanceDelivery::Answered;
    // End of stream (n == 0) and errors such as a reset connection both count as Dropped.
    return timed_out ? InstanceDelivery::Unanswered : InstanceDelivery::Dropped;
}

bool send_instance_request(const AppPaths& paths, const InstanceRequest& request) {
    return deliver_instance_request(paths, request, std::chrono::milliseconds(500)) == InstanceDelivery::Answered;
}

}  // namespace pellor
