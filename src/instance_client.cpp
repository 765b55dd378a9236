/*
 * Turns a request into one text line and offers it to a popup listening on a Unix socket.
 * send_instance_request connects, writes the line that instance_request_line builds, then waits
 * for one byte of reply. Each failure gives false, and once the socket is open every way out
 * closes it.
 */
#include "instance_client.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
    // Reached only by a value outside the enumerators.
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

bool send_instance_request(const AppPaths& paths, const InstanceRequest& request) {
    std::string path = paths.socket_file().string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating NUL must fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 do not.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    // Half a second per blocking call, so a listener that stays silent cannot hang the caller.
    timeval tv{0, 500 * 1000};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    std::string line = instance_request_line(request);
    size_t off = 0;
    // send may take part of the line; off marks where the next call resumes. MSG_NOSIGNAL makes a
    // vanished peer an error instead of a fatal SIGPIPE.
    while (off < line.size()) {
        ssize_t n = ::send(fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        off += static_cast<size_t>(n);
    }
    // Any byte of reply means a popup is there; its content is not examined.
    // A read error (the time-out included) leaves the reply empty.
    char c;
    ssize_t n;
    do n = ::recv(fd, &c, 1, 0);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    // Zero means the peer closed without answering, which counts as no popup.
    return n > 0;
}

}  // namespace pellor
