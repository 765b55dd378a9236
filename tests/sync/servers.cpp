/*
 * Starts the sync tests' servers as child processes and hands each back as an object that kills
 * and reaps it when destroyed. Radicale and Xandikos go through a loop that chooses a port, forks
 * and execs the command, then polls that port until a connection succeeds, with further attempts
 * when one fails. The fault server reports its own port on standard output, so its start reads a
 * pipe instead of polling. A child whose start failed is reaped before the next attempt or the
 * exception.
 */
#include "servers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "run.hpp"

namespace pellor::test {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A port the kernel just handed out and took back; the server binds it a
// moment later (the one server that prints its own port avoids this).
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose; getsockname then overwrites addr with the chosen port, which
    // stays readable after the socket is closed.
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

// A trial connection, closed at once without sending anything. Each try takes a new socket,
// because one whose connect failed cannot portably be used again.
bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Starts ARGV with standard output on a pipe (returned in OUT_FD when asked
// for) or on LOG, standard error on LOG.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log, int* out_fd) {
    // Built before fork, so the child has no memory to allocate between fork and exec.
    ExecVectors exec(argv, current_environment());
    int out[2] = {-1, -1};
    if (out_fd && pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // O_APPEND keeps what earlier attempts wrote, so the log named in the final error covers them
    // too.
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDONLY);
        // The copies made by dup2 do not inherit close-on-exec, so 0, 1 and 2 survive the exec
        // while the pipe and log descriptors close.
        dup2(devnull, 0);
        dup2(out_fd ? out[1] : log_fd, 1);
        dup2(log_fd, 2);
        execvpe(exec.argv()[0], exec.argv(), exec.envp());
        // Reached only when exec failed. _exit skips the exit handlers and stdio buffers inherited
        // from the test process.
        _exit(127);
    }
    close(log_fd);
    if (out_fd) {
        // With the parent's write end closed, a reader gets end of file once the child is gone,
        // instead of blocking.
        close(out[1]);
        *out_fd = out[0];
    }
    return pid;
}

// Waits until the server on PORT accepts connections; false when it ended
// first (the port was taken meanwhile) or never came up.
bool wait_listening(pid_t pid, int port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts(port)) return true;
        int status = 0;
        // This also reaps the child, so on either false return the caller has no process left to
        // clean up.
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

std::unique_ptr<ServerProcess> start_on_free_port(const std::vector<std::string>& argv_without_port,
                                                  const std::string& port_option, const std::string& log,
                                                  int fixed_port = 0) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A fixed port is tried again unchanged, while 0 draws a new port for each attempt.
        const int port = fixed_port ? fixed_port : free_port();
        std::vector<std::string> argv = argv_without_port;
        if (port_option.empty()) {
            argv.back() += std::to_string(port);
        } else {
            argv.insert(argv.end(), {port_option, std::to_string(port)});
        }
        const pid_t pid = spawn(argv, log, nullptr);
        if (wait_listening(pid, port)) return std::make_unique<ServerProcess>(pid, port);
    }
    throw std::runtime_error(argv_without_port.front() + " did not start; see " + log);
}

}  // namespace

ServerProcess::~ServerProcess() {
    // SIGKILL cannot be caught or ignored, so the blocking wait below does not depend on the
    // server's cooperation.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

ServerUrl ServerProcess::url(const std::string& path) const {
    // The path is appended as it is and brings its own leading slash.
    return *parse_server_url("http://127.0.0.1:" + std::to_string(port_) + path);
}

std::unique_ptr<ServerProcess> start_radicale(const TempDir& dir, const std::string& user, const std::string& password,
                                              int port) {
    write_text(dir / "htpasswd", user + ":" + password + "\n");
    // --config "" keeps the machine's /etc/radicale out of the test.
    return start_on_free_port({"/usr/bin/python3", "-m", "radicale", "--config", "", "--storage-filesystem-folder",
                               (dir / "radicale").string(), "--auth-type", "htpasswd", "--auth-htpasswd-filename",
                               (dir / "htpasswd").string(), "--auth-htpasswd-encryption", "plain", "--rights-type",
                               "owner_only", "--server-hosts", "127.0.0.1:"},
                              "", (dir / "radicale.log").string(), port);
}

std::unique_ptr<ServerProcess> start_xandikos(const TempDir& dir) {
    return start_on_free_port({"xandikos", "--defaults", "-d", (dir / "xandikos").string(), "-l", "127.0.0.1"}, "-p",
                              (dir / "xandikos.log").string());
}

std::unique_ptr<ServerProcess> start_fault_server(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/python3", std::string(PELLOR_SYNC_TEST_TOOLS) + "/fault-server"};
    argv.insert(argv.end(), args.begin(), args.end());
    int out = -1;
    const pid_t pid = spawn(argv, "/dev/null", &out);
    // Blocks until the server has printed its port and a newline, or has closed its output. Only
    // this first line is read.
    std::string line;
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    close(out);
    // No text means no port. The child may have ended or may still be running; kill followed by
    // waitpid deals with both.
    if (line.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("the fault server did not start");
    }
    return std::make_unique<ServerProcess>(pid, std::stoi(line));
}

RunResult other_device(const ServerUrl& calendar, const std::string& user, const std::string& password,
                       const std::vector<std::string>& action) {
    std::vector<std::string> argv{"/usr/bin/python3", std::string(PELLOR_SYNC_TEST_TOOLS) + "/other-device",
                                  calendar.text(), user, password};
    argv.insert(argv.end(), action.begin(), action.end());
    return run_program(argv);
}

}  // namespace pellor::test
