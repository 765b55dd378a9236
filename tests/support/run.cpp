/*
 * Starts a child program with its standard streams on pipes, gathers its output until both output
 * streams close or the time runs out, and reports how it ended. run_pellor merges the directory
 * variables from home_env with the caller's own, puts the executable in front of the arguments and
 * hands over to run_program. That function settles the environment first, turns it into C vectors
 * with ExecVectors, and forks after that.
 */
#include "run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace pellor::test {

ExecVectors::ExecVectors(std::vector<std::string> argv, const std::map<std::string, std::string>& env)
    : args_(std::move(argv)) {
    for (const auto& [k, v] : env) env_.push_back(k + "=" + v);
    // The pointers refer to the strings' own buffers, so args_ and env_ must be complete before
    // their pointers are taken: a later push_back could move the strings.
    for (auto& a : args_) argp_.push_back(a.data());
    argp_.push_back(nullptr);
    for (auto& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

std::map<std::string, std::string> current_environment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; e++) {
        std::string_view kv = *e;
        if (auto eq = kv.find('='); eq != std::string_view::npos)
            env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    return env;
}

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& opts) {
    std::map<std::string, std::string> env;
    if (!opts.clear_env) {
        env = current_environment();
    } else {
        if (const char* p = std::getenv("PATH")) env["PATH"] = p;
    }
    // An entry without a value removes the variable, PATH included.
    for (const auto& [k, v] : opts.env) {
        if (v)
            env[k] = *v;
        else
            env.erase(k);
    }
    ExecVectors exec(argv, env);

    int in[2], out[2], err[2];
    // The dup2 copies on 0, 1 and 2 lose the close-on-exec flag and survive execvpe, while the
    // original pipe ends vanish there.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execvpe(exec.argv()[0], exec.argv(), exec.envp());
        _exit(127);
    }
    // While the parent held these write ends, reading the child's output would not reach end of
    // file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    if (!opts.stdin_text.empty()) {
        ssize_t n = write(in[1], opts.stdin_text.data(), opts.stdin_text.size());
        (void)n;
    }
    close(in[1]);
    RunResult r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.timeout_ms);
    bool out_open = true, err_open = true;
    char buf[8192];
    while (out_open || err_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // poll skips a negative descriptor and leaves its revents at 0, so a finished stream is
        // not read again.
        pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        int rc = poll(fds, 2, static_cast<int>(left.count()));
        if (rc < 0) continue;
        for (int i = 0; i < 2; i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                (i == 0 ? out_open : err_open) = false;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed at the deadline ends up here as -1, with the output read so far kept.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::map<std::string, std::optional<std::string>> home_env(const TempDir& home) {
    return {
        {"HOME", (home / "home").string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_STATE_HOME", (home / "state").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
    };
}

RunResult run_pellor(const TempDir& home, const std::vector<std::string>& args, RunOptions opts) {
    auto env = home_env(home);
    for (const auto& [k, v] : opts.env) env[k] = v;
    opts.env = env;
    std::vector<std::string> argv{PELLOR_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, opts);
}

}  // namespace pellor::test
