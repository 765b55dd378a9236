/*
 * Runs a headless sway in a temporary directory and lets a test drive client programs against it.
 * The constructor stages the executables, writes sway's configuration, starts sway as a SwayChild
 * and polls until its IPC answers. After that, run() and pellor() block until a program ends,
 * while start() and start_popup() hand back a SwayChild that stops its process when destroyed.
 * They all meet in one directory: runtime holds the sockets, logs the output and the screenshots.
 * Check started() first, since the constructor returns early, without a compositor, when a tool is
 * missing.
 */
#include "sway_session.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace pellor::test {

namespace {

// Sway refuses to run as root: a root test runs everything as this user.
constexpr const char* kUser = "nobody";

bool is_root() { return ::geteuid() == 0; }

// Absent when the account does not exist. The ids are copied out because getpwnam returns storage
// that its next call may overwrite.
std::optional<std::pair<uid_t, gid_t>> user_ids() {
    passwd* pw = ::getpwnam(kUser);
    if (!pw) return std::nullopt;
    return std::pair{pw->pw_uid, pw->pw_gid};
}

// An unset PATH falls back to the two standard directories, and empty entries are skipped.
bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    return false;
}

// Does nothing unless root, where the clients already run as the files' owner.
void give_to_user(const fs::path& path) {
    if (!is_root()) return;
    if (auto ids = user_ids()) {
        [[maybe_unused]] int rc = ::chown(path.c_str(), ids->first, ids->second);
    }
}

// The staged copies: a clone may sit where the user cannot read.
void stage(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // Mode 0755 whatever the source had, so that the other user can read and execute the copy.
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

}  // namespace

// Names only the first thing missing; setpriv and the account matter for root alone.
std::string sway_unavailable() {
    for (const char* tool : {"sway", "swaymsg", "grim", "wtype"})
        if (!on_path(tool)) return std::string(tool) + " is not installed";
    if (is_root() && (!on_path("setpriv") || !user_ids())) return "running as root needs setpriv and the user nobody";
    return {};
}

// The check comes before the deadline, so a timeout of 0 still makes exactly one check. A slow
// check can run past the deadline, and its success still counts.
bool eventually(const std::function<bool()>& check, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!check()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

SwayChild::SwayChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const fs::path& log) {
    // Built before the fork, so that the child need not allocate between fork and exec.
    ExecVectors exec(argv, env);
    // Close-on-exec applies to this descriptor only: the copies dup2 makes as 1 and 2 survive the
    // exec. Truncation means that a reused log name keeps just the latest output.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed fork leaves -1 here, which running() reports as false and wait() as absent. A
    // failed exec shows up as exit status 127.
    pid_ = ::fork();
    if (pid_ == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execvpe(exec.argv()[0], exec.argv(), exec.envp());
        ::_exit(127);
    }
    if (fd >= 0) ::close(fd);
}

SwayChild::~SwayChild() { stop(); }

// Not const: wait(0) polls once and reaps the process if it has ended.
bool SwayChild::running() { return pid_ > 0 && !wait(0); }

std::optional<int> SwayChild::wait(int timeout_ms) {
    // A process can be reaped only once, so later calls answer from the stored status.
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    std::optional<int> result;
    eventually(
        [&] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        },
        timeout_ms);
    if (result) status_ = result;
    return result;
}

void SwayChild::stop() {
    // Once reaped, the pid may belong to another process and must not be signalled.
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGTERM);
    // A process frozen by SIGSTOP does not act on SIGTERM, so it uses up these five seconds and
    // then gets SIGKILL.
    if (!wait(5000)) {
        ::kill(pid_, SIGKILL);
        wait(5000);
    }
}

SwaySession::SwaySession(const std::string& outputs_config) {
    if (!sway_unavailable().empty()) return;
    // The other user must be able to pass through this directory to reach anything below it.
    fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(dir() / "bin");
    stage(PELLOR_EXE, dir() / "bin" / "pellor-calendar");
    stage(PELLOR_POPUP_MODULE, dir() / "bin" / fs::path(PELLOR_POPUP_MODULE).filename());
    fs::create_directories(dir() / "runtime");
    // A runtime directory is meant to be private to its user, hence 0700 and the change of owner.
    fs::permissions(dir() / "runtime", fs::perms::owner_all);
    give_to_user(dir() / "runtime");
    fs::create_directories(home());
    give_to_user(home());
    fs::create_directories(dir() / "logs");
    // Open to all because grim writes its screenshot here as the session's user, while the test
    // process creates the logs.
    fs::permissions(dir() / "logs", fs::perms::all);

    // The temporary stream closes at the end of this statement, so the file is complete before
    // sway starts. The background colour is the one the tests compare pixels with.
    std::ofstream(dir() / "sway.conf") << (outputs_config.empty()
                                               ? "output HEADLESS-1 resolution 1920x1080 position 0 0\n"
                                               : outputs_config)
                                       << "output * bg #204060 solid_color\n";

    // The headless backend and the pixman software renderer need neither a monitor nor a GPU, and
    // sway may start without input devices.
    std::map<std::string, std::string> env{
        {"PATH", "/usr/bin:/bin"},
        {"HOME", home().string()},
        {"XDG_RUNTIME_DIR", (dir() / "runtime").string()},
        {"WLR_BACKENDS", "headless"},
        {"WLR_LIBINPUT_NO_DEVICES", "1"},
        {"WLR_RENDERER", "pixman"},
    };
    sway_ = std::make_unique<SwayChild>(as_user({"sway", "-c", (dir() / "sway.conf").string()}), env,
                                        dir() / "logs" / "sway.log");
    started_ = eventually([&] {
                   // A dead sway ends the polling at once; the running() test after the loop then
                   // turns that into false.
                   if (!sway_->running()) return true;
                   if (!fs::exists(dir() / "runtime" / "wayland-1")) return false;
                   // The Wayland socket alone is not enough: IPC must answer too. Each try
                   // rebuilds client_env(), which picks up the IPC socket once it exists.
                   return run({"swaymsg", "-t", "get_outputs"}).status == 0;
               }) &&
               sway_->running();
}

SwaySession::~SwaySession() {
    if (sway_) sway_->stop();
}

std::vector<std::string> SwaySession::as_user(std::vector<std::string> argv) const {
    if (!is_root()) return argv;
    // setpriv replaces itself with the program, so the pid SwayChild holds is the program's own.
    std::vector<std::string> full{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

std::map<std::string, std::string> SwaySession::client_env() const {
    std::map<std::string, std::string> env{
        {"PATH", "/usr/bin:/bin"},        {"HOME", home().string()}, {"XDG_RUNTIME_DIR", (dir() / "runtime").string()},
        {"WAYLAND_DISPLAY", "wayland-1"}, {"LANG", "C.UTF-8"},
    };
    // A sanitizer build's settings reach the popup too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env[name] = value;
    // The IPC socket's name varies with the sway process, so it is found by its prefix on each
    // call. The runtime directory must exist, or the iterator throws.
    for (const auto& entry : fs::directory_iterator(dir() / "runtime"))
        if (entry.path().filename().string().starts_with("sway-ipc.")) env["SWAYSOCK"] = entry.path().string();
    return env;
}

void SwaySession::write_user_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    // Walks upwards and stops at home(), so the path must lie below it. For
    // .config/pellor-calendar/config.toml the file and both directories change owner.
    for (fs::path p = path; p != home() && p.has_parent_path(); p = p.parent_path()) give_to_user(p);
}

RunResult SwaySession::run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    RunOptions opts;
    for (const auto& [k, v] : client_env()) opts.env[k] = v;
    // Assigned second, so the caller's values override the session's.
    for (const auto& [k, v] : env) opts.env[k] = v;
    opts.timeout_ms = 30000;
    return run_program(as_user(argv), opts);
}

RunResult SwaySession::pellor(const std::vector<std::string>& args) {
    // A full path, as the PATH in client_env() does not include the staged bin directory.
    std::vector<std::string> argv{(dir() / "bin" / "pellor-calendar").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

std::unique_ptr<SwayChild> SwaySession::start_popup(const std::vector<std::string>& args, const std::string& log_name,
                                                    const std::map<std::string, std::string>& extra_env) {
    std::vector<std::string> argv{(dir() / "bin" / "pellor-calendar").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Every protocol message the popup sends or gets, on its log.
    std::map<std::string, std::string> env = extra_env;
    env.emplace("WAYLAND_DEBUG", "1");
    // emplace keeps existing keys, so precedence is the caller's values, then the trace setting,
    // then the session's.
    for (const auto& [k, v] : client_env()) env.emplace(k, v);
    popup_logs_.push_back(log_name);
    return std::make_unique<SwayChild>(as_user(argv), env, dir() / "logs" / log_name);
}

std::vector<std::string> SwaySession::unexpected_popup_output(const std::vector<std::regex>& expected) const {
    std::vector<std::string> found;
    for (const auto& name : popup_logs_) {
        std::ifstream in(dir() / "logs" / name, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            // WAYLAND_DEBUG's lines begin with their time stamp in brackets.
            const bool sanitizer =
                line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos;
            // Sanitizer lines are tested first, so one is reported even if it starts with a
            // bracket or matches an expected pattern. Blank lines count as output too.
            if (!sanitizer && line.starts_with("[")) continue;
            bool wanted = !sanitizer && std::any_of(expected.begin(), expected.end(),
                                                    [&](const std::regex& re) { return std::regex_match(line, re); });
            if (!wanted) found.push_back(name + ": " + line);
        }
    }
    return found;
}

// Takes effect when passed as HOME in the environment given to run() or start_popup().
fs::path SwaySession::make_home(const std::string& name) {
    fs::path path = dir() / name;
    fs::create_directories(path);
    give_to_user(path);
    return path;
}

// The log name is not recorded, so unexpected_popup_output() does not look at this client's
// output.
std::unique_ptr<SwayChild> SwaySession::start(const std::vector<std::string>& argv, const std::string& log_name) {
    return std::make_unique<SwayChild>(as_user(argv), client_env(), dir() / "logs" / log_name);
}

std::optional<SwaySession::Rect> SwaySession::painted_box(
    const Picture& p, int x0, int y0, int width, int height,
    const std::function<bool(std::array<unsigned char, 3>)>& background) {
    // These start values lose to the first painted pixel; a right still at -1 means none was
    // found.
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    for (int y = y0; y < y0 + height; y++)
        for (int x = x0; x < x0 + width; x++)
            if (!background(p.at(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return std::nullopt;
    // Both edges are inclusive, hence the +1: columns 1518 to 1915 give a width of 398, and
    // right() is then 1916.
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

std::array<unsigned char, 3> SwaySession::Picture::at(int x, int y) const {
    // Three bytes per pixel, row by row: at width 1920, pixel (2, 1) starts at byte (1920 + 2) * 3
    // = 5766. Nothing checks the range, so callers must stay inside the picture.
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::optional<SwaySession::Picture> SwaySession::screenshot() {
    fs::path file = dir() / "logs" / "screen.ppm";
    // Removed first, so that an earlier picture cannot be taken for this one.
    fs::remove(file);
    if (run({"grim", "-t", "ppm", file.string()}).status != 0) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxval = 0;
    Picture p;
    in >> magic >> p.width >> p.height >> maxval;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more could
    // swallow pixel bytes that look like whitespace.
    in.get();
    if (magic != "P6" || maxval != 255 || p.width <= 0 || p.height <= 0) return std::nullopt;
    p.rgb.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 3);
    in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
    // A file shorter than its header promises fails the read and gives no picture.
    if (!in) return std::nullopt;
    return p;
}

}  // namespace pellor::test
