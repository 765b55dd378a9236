#pragma once
// Outside programs are started from argument vectors, never through a shell.
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace pellor {

struct ProcessOutput {
    int exit_status = -1;  // -1 when killed by a signal
    std::string stdout_text;
};

// Looks the program up on PATH (names with a slash are used as given).
std::optional<std::string> find_program(const std::string& name);

// Runs the program with stdin and stderr on /dev/null, captures stdout and
// waits for it to exit.
Result<ProcessOutput> run_and_wait(const std::vector<std::string>& argv);

enum class Stdio { Null, Inherit };

// Starts the program and returns once it has been exec'd (or failed to).
// The program is not waited for and leaves no zombie behind: it runs as a
// grandchild that init adopts.
Status spawn_detached(const std::vector<std::string>& argv, Stdio stdio = Stdio::Null);

}  // namespace pellor
