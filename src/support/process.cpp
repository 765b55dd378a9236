/*
 * Starts programs by fork and exec, either detached or under a WatchedProcess that owns the child
 * and the read end of its output pipe. The path and argument array are prepared before the fork.
 * Both ways of starting share a handshake: a close-on-exec pipe carries errno back if the exec
 * fails and simply closes if it succeeds, so the caller learns the outcome before the start
 * function returns. A watched child is then collected, or else ended and reaped when its owner is
 * destroyed.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace pellor {

namespace {

// The regular-file test matters because directories usually carry the execute bit too and would
// pass access alone.
bool is_executable_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The null-terminated pointer array execve expects. The pointers refer to this object's own
// strings, so it must stay in place and alive until the exec; a copy would still point into the
// original.
struct Argv {
    std::vector<std::string> storage;
    std::vector<char*> ptrs;
    explicit Argv(const std::vector<std::string>& a) : storage(a) {
        for (auto& s : storage) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
};

// Resolved before fork so the child only calls async-signal-safe functions.
Result<std::string> resolve(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return fail(AppError::io(ENOENT));
    auto p = find_program(argv[0]);
    if (!p) return fail(AppError::io(ENOENT));
    return *p;
}

int open_null() { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }

// A blocked signal mask and ignored signals survive exec, so without this the new program would
// inherit this process's choices for them.
void reset_child_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
}

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name)) return name;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The bound is inclusive so that an empty last entry is still tried. An empty entry means the
    // current directory: "/a::/b" gives /a/name, ./name and /b/name in turn.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        // Appended piece by piece: GCC 12 misreads `dir + "/" + name` as an
        // overlapping copy (-Wrestrict).
        std::string candidate = end > start ? dirs.substr(start, end - start) : std::string(".");
        candidate.append(1, '/').append(name);
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

Result<ProcessOutput> run_and_wait(const std::vector<std::string>& argv) {
    auto child = WatchedProcess::start(argv, Stdio::Null);
    if (!child) return fail(child.error());
    auto ended = child->collect();
    if (!ended) return fail(ended.error());
    // The outer dereference of the pair unwraps the optional, the inner one the Result.
    return std::move(**ended);  // without a stop descriptor it always ends
}

Status spawn_detached(const std::vector<std::string>& argv, Stdio stdio) {
    auto prog = resolve(argv);
    if (!prog) return fail(prog.error());
    Argv args(argv);
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return fail(AppError::last_os_error());
    int devnull = stdio == Stdio::Null ? open_null() : -1;
    pid_t pid = ::fork();
    if (pid < 0) {
        // Saved at once, because the closes below may overwrite errno.
        int e = errno;
        ::close(err[0]);
        ::close(err[1]);
        if (devnull >= 0) ::close(devnull);
        return fail(AppError::io(e));
    }
    if (pid == 0) {
        // The intermediate child exits at once; the grandchild is adopted by
        // init (or the nearest subreaper), so nothing is left for us to reap.
        pid_t grandchild = ::fork();
        if (grandchild < 0) {
            // Sent over the same pipe as an exec failure, so the parent handles both alike.
            int e = errno;
            write_all(err[1], &e, sizeof e);
            ::_exit(1);
        }
        if (grandchild > 0) ::_exit(0);
        reset_child_signals();
        ::setsid();
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execve(prog->c_str(), args.ptrs.data(), environ);
        int e = errno;
        write_all(err[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(err[1]);
    if (devnull >= 0) ::close(devnull);
    int status = 0;
    // Reaps the intermediate child, which exits straight after its fork, so this does not wait for
    // the program itself.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    int exec_errno = 0;
    ssize_t got;
    // Blocks until the last write end is gone. A successful exec closes the program's copy and the
    // read returns 0; a failed one delivers a whole int, so ENOENT arrives as four bytes and
    // becomes the error.
    do got = ::read(err[0], &exec_errno, sizeof exec_errno);
    while (got < 0 && errno == EINTR);
    ::close(err[0]);
    if (got == static_cast<ssize_t>(sizeof exec_errno)) return fail(AppError::io(exec_errno));
    return {};
}

Result<WatchedProcess> WatchedProcess::start(const std::vector<std::string>& argv, Stdio err_to) {
    auto prog = resolve(argv);
    if (!prog) return fail(prog.error());
    Argv args(argv);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return fail(AppError::last_os_error());
    int err[2];  // reports an exec failure from the child
    if (::pipe2(err, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(out[0]);
        ::close(out[1]);
        return fail(AppError::io(e));
    }
    int devnull = open_null();
    // Taken before the fork: if the parent dies early the child is adopted, and getppid no longer
    // returns this value.
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        for (int fd : {out[0], out[1], err[0], err[1], devnull}) ::close(fd);
        return fail(AppError::io(e));
    }
    if (pid == 0) {
        reset_child_signals();
        // Set before exec, and the parent checked after it: one that died
        // in between would never send the signal.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            if (err_to == Stdio::Null) ::dup2(devnull, 2);
        }
        ::dup2(out[1], 1);
        ::execve(prog->c_str(), args.ptrs.data(), environ);
        int e = errno;
        write_all(err[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (devnull >= 0) ::close(devnull);
    // Takes ownership before the handshake, so that on an exec failure the return below destroys
    // it, which reaps the child and closes the pipe.
    WatchedProcess child(pid, UniqueFd(out[0]));
    int exec_errno = 0;
    ssize_t got;
    do got = ::read(err[0], &exec_errno, sizeof exec_errno);
    while (got < 0 && errno == EINTR);
    ::close(err[0]);
    if (got == static_cast<ssize_t>(sizeof exec_errno)) return fail(AppError::io(exec_errno));
    return child;
}

// The source is left with pid -1, which makes its destructor do nothing; otherwise the child would
// be killed by the move.
WatchedProcess::WatchedProcess(WatchedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_(std::move(other.out_)) {}

WatchedProcess& WatchedProcess::operator=(WatchedProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended first, or it would be left unreaped once its pid is
        // overwritten.
        end();
        pid_ = std::exchange(other.pid_, -1);
        out_ = std::move(other.out_);
    }
    return *this;
}

WatchedProcess::~WatchedProcess() { end(); }

// Blocks until the child has exited after SIGTERM. Does nothing once it has been reaped.
void WatchedProcess::end() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    reap();
}

ProcessOutput WatchedProcess::reap() {
    ProcessOutput result;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    // The system may reuse the number after waitpid, so it is forgotten here lest a later end()
    // signal a stranger.
    pid_ = -1;
    out_ = UniqueFd();
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

Result<std::optional<ProcessOutput>> WatchedProcess::collect(int stop_fd) {
    // Already collected, ended or moved from: there is no child to wait for.
    if (pid_ < 0) return fail(AppError::io(ECHILD));
    std::string text;
    char buf[4096];
    for (;;) {
        pollfd fds[2] = {{out_.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (::poll(fds, stop_fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::last_os_error());
        }
        // Checked before the output, so a stop request wins when both descriptors are ready.
        if (stop_fd >= 0 && fds[1].revents != 0) {
            end();
            return std::optional<ProcessOutput>{};
        }
        // A hang-up also sets revents, so the end of output reaches the read below, which then
        // returns 0 and leaves the loop.
        if (fds[0].revents == 0) continue;
        ssize_t n = ::read(out_.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ProcessOutput result = reap();
    result.stdout_text = std::move(text);
    return std::optional<ProcessOutput>{std::move(result)};
}

}  // namespace pellor
