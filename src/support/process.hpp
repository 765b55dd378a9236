#pragma once
// Outside programs are started from argument vectors, never through a shell.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace pellor {

struct ProcessOutput {
    int exit_status = -1;  // -1 when killed by a signal
    int signal = 0;        // the signal that killed it, if one did
    std::string stdout_text;
};

// Looks the program up on PATH (names with a slash are used as given).
std::optional<std::string> find_program(const std::string& name);

// Runs the program with stdin and stderr on /dev/null, captures stdout and
// waits for it to exit (a WatchedProcess, below, collected to the end).
Result<ProcessOutput> run_and_wait(const std::vector<std::string>& argv);

enum class Stdio { Null, Inherit };

// Starts the program and returns once it has been exec'd (or failed to).
// The program is not waited for and leaves no zombie behind: it runs as a
// grandchild that init adopts.
Status spawn_detached(const std::vector<std::string>& argv, Stdio stdio = Stdio::Null);

// A program this process waits for while it can still end it: stdin on
// /dev/null, stdout on a pipe, stderr shared with this process. Start it
// and collect it on the same thread: the child gets SIGTERM when that
// thread dies, so a parent killed mid-run leaves nothing running behind.
class WatchedProcess {
public:
    // ERR_TO Null sends its stderr to /dev/null instead.
    static Result<WatchedProcess> start(const std::vector<std::string>& argv, Stdio err_to = Stdio::Inherit);
    WatchedProcess(WatchedProcess&& other) noexcept;
    WatchedProcess& operator=(WatchedProcess&& other) noexcept;
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;
    // A child still running is ended and reaped.
    ~WatchedProcess();

    pid_t pid() const { return pid_; }
    // Reads standard output until the child closes it, then reaps it. When
    // `stop_fd` turns readable first, the child is ended with SIGTERM and
    // reaped instead, and the result is empty.
    Result<std::optional<ProcessOutput>> collect(int stop_fd = -1);

private:
    WatchedProcess(pid_t pid, UniqueFd out) : pid_(pid), out_(std::move(out)) {}
    ProcessOutput reap();
    void end();

    pid_t pid_ = -1;  // -1 once reaped
    UniqueFd out_;
};

}  // namespace pellor
