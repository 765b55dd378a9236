#pragma once
// Runs the real executable (or any program) as a child process.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace pellor::test {

struct RunResult {
    int status = -1;  // exit status; -1 when killed by a signal
    std::string out;
    std::string err;
};

struct RunOptions {
    // Replaces the whole environment when set; otherwise `env` entries are
    // added to a minimal one (PATH, LANG unset).
    std::map<std::string, std::optional<std::string>> env;
    bool clear_env = true;
    std::string stdin_text;
    int timeout_ms = 20000;
};

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& opts = {});

// An argument vector and an environment in the NULL-terminated form that
// execvpe takes, built before fork so the child only execs.
class ExecVectors {
public:
    ExecVectors(std::vector<std::string> argv, const std::map<std::string, std::string>& env);
    char* const* argv() { return argp_.data(); }
    char* const* envp() { return envp_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<std::string> env_;
    std::vector<char*> argp_;
    std::vector<char*> envp_;
};

// This process's environment as a map.
std::map<std::string, std::string> current_environment();

// The executable with HOME and every XDG variable inside `home`.
RunResult run_pellor(const TempDir& home, const std::vector<std::string>& args, RunOptions opts = {});
std::map<std::string, std::optional<std::string>> home_env(const TempDir& home);

}  // namespace pellor::test
