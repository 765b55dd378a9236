#pragma once
// Test helpers for the reminder service: child processes with pipes, and a
// private session bus with a real notification server on it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "log_capture.hpp"
#include "support/logging.hpp"
#include "run.hpp"
#include "temp_dir.hpp"

namespace pellor::test {

// A child process with its standard input and output on pipes and its
// standard error in a file.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::filesystem::path& stderr_file) {
        ExecVectors exec(argv, env);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err, 2);
            ::execvpe(exec.argv()[0], exec.argv(), exec.envp());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err);
        in_ = in[1];
        out_ = out[0];
    }
    ~Child() {
        close_input();
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (out_ >= 0) ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void write_line(const std::string& line) {
        std::string text = line + "\n";
        if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("write to child failed");
    }
    void close_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // One line of standard output; throws when none comes in time.
    std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error("no answer from the child process");
            pollfd fd{out_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) throw std::runtime_error("the child process closed its output");
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }
    void terminate() {
        if (pid_ > 0 && !exited_) ::kill(pid_, SIGTERM);
    }
    // Exit status, or -1 when killed by a signal.
    int wait() {
        if (!exited_) {
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            exited_ = true;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    // Waits up to the timeout; true when the child has exited.
    bool wait_for_exit(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited_) {
            pid_t r = ::waitpid(pid_, &status_, WNOHANG);
            if (r == pid_) exited_ = true;
            else if (std::chrono::steady_clock::now() > deadline) return false;
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int status_ = 0;
    bool exited_ = false;
    std::string buffer_;
};

// Polls until the predicate holds or the timeout passes.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

using LogCapture = TargetLog;

// A private session bus (dbus-run-session) with python3-dbusmock's
// notification daemon that can be started and stopped on it. While it
// lives, DBUS_SESSION_BUS_ADDRESS of this process points at the bus.
class NotificationBus {
public:
    NotificationBus()
        : child_({"dbus-run-session", "--config-file=" + tool("session-bus.conf").string(), "--", "/usr/bin/python3",
                  tool("notification_server.py").string()},
                 current_environment(), log_dir_ / "bus.log"),
          address_(parse_address(child_.read_line())),
          env_("DBUS_SESSION_BUS_ADDRESS", address_.c_str()) {}
    ~NotificationBus() {
        child_.close_input();
        if (!child_.wait_for_exit(std::chrono::seconds(10))) child_.terminate();
    }

    const std::string& address() const { return address_; }
    // With `refuse`, the server answers every Notify with an error.
    void start_server(bool refuse = false) { command(refuse ? "start refuse" : "start"); }
    void stop_server() { command("stop"); }
    // The Notify calls of the running server, each a list of typed arguments.
    nlohmann::json notify_calls() {
        child_.write_line("calls");
        return nlohmann::json::parse(child_.read_line());
    }

private:
    static std::filesystem::path tool(const char* name) {
        return std::filesystem::path(PELLOR_TEST_DATA).parent_path() / "tools" / name;
    }
    static std::string parse_address(const std::string& line) {
        if (line.rfind("address ", 0) != 0) throw std::runtime_error("no bus address: " + line);
        return line.substr(8);
    }
    void command(const std::string& cmd) {
        child_.write_line(cmd);
        std::string reply = child_.read_line();
        if (reply != "ok") throw std::runtime_error(cmd + ": " + reply);
    }

    TempDir log_dir_;
    Child child_;
    std::string address_;
    ScopedEnv env_;
};

}  // namespace pellor::test
