/*
 * Turns event reminders on or off through the switch file, the systemd user unit, and a service
 * process that may run outside that unit. Enabling only starts the unit, while disabling also
 * looks up the holder of the store's service lock and sends it SIGTERM, after checking through
 * /proc that it belongs to this user and runs the expected executable. write_events_switch changes
 * the file and switch_reminder_service the processes; neither calls the other, so a caller needs
 * both.
 */
#include "ui/app/service_switch.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/process.hpp"
#include "reminders/service_lock.hpp"

namespace pellor {

namespace {

// The kernel appends " (deleted)" to the target of a process's exe link once that file is
// unlinked, so "/usr/bin/app (deleted)" comes back as "/usr/bin/app". An unreadable link gives an
// empty string.
std::string link_target(const fs::path& link) {
    std::error_code ec;
    std::string target = fs::read_symlink(link, ec).string();
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    return target;
}

// The same file, or the same installed path: after an upgrade replaced the
// executable, a service started before it runs the old, deleted file.
bool same_executable(const fs::path& running, const fs::path& ours) {
    struct stat sa = {};
    struct stat sb = {};
    if (::stat(running.c_str(), &sa) == 0 && ::stat(ours.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
        sa.st_ino == sb.st_ino)
        return true;
    std::string a = link_target(running);
    std::error_code ec;
    // The default, /proc/self/exe, is itself a link and must be resolved before the paths can be
    // compared; a plain path is taken as given.
    std::string b = fs::is_symlink(ours, ec) ? link_target(ours) : ours.string();
    // Two links that both failed to read would compare equal, hence the test for empty.
    return !a.empty() && a == b;
}

bool is_our_service(pid_t pid, const fs::path& executable) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    struct stat st {};
    // A process that has exited has no /proc directory, so it counts as not ours.
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
    return same_executable(proc / "exe", executable);
}

Status run_systemctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"systemctl", "--user"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = run_and_wait(argv);
    if (!out) return fail(out.error());
    if (out->exit_status != 0) {
        std::string command;
        for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
        return fail(AppError::io(0, command + " ended with status " + std::to_string(out->exit_status)));
    }
    return {};
}

}  // namespace

Status write_events_switch(const AppPaths& paths, bool enabled) {
    if (auto parent = paths.events_enabled_file.parent_path(); !parent.empty()) {
        if (auto r = create_dir_all(parent); !r) return r;
    }
    return write_file_atomic(paths.events_enabled_file, enabled ? "true\n" : "false\n");
}

Result<std::optional<pid_t>> end_reminder_service_process(const AppPaths& paths, const fs::path& executable) {
    const fs::path exe = executable.empty() ? fs::path("/proc/self/exe") : executable;
    auto pid = service_lock_holder(paths);
    if (!pid || !is_our_service(*pid, exe)) return std::optional<pid_t>{};
    // A pidfd pins the process: once it is open and the lock still names the
    // same pid, the signal cannot reach a process that reused the number.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
    if (fd < 0) {
        // The holder exited after the lock was read: there is nothing to end, and that is no
        // failure.
        if (errno == ESRCH) return std::optional<pid_t>{};
        return fail(AppError::last_os_error());
    }
    Status sent;
    if (service_lock_holder(paths) == pid && is_our_service(*pid, exe)) {
        // ESRCH means it exited by itself, and its pid is still returned. Nothing here waits for
        // the process to finish.
        if (::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) != 0 && errno != ESRCH)
            sent = fail(AppError::last_os_error());
    } else {
        pid.reset();
    }
    ::close(fd);
    if (!sent) return fail(sent.error());
    return pid;
}

Status switch_reminder_service(const AppPaths& paths, bool enabled) {
    Status first;
    // Holds on to the first failure while the later steps still run.
    auto keep = [&](Status r) {
        if (!r && first) first = std::move(r);
    };
    const bool systemd = find_program("systemctl").has_value();
    if (enabled) {
        if (systemd) {
            // A unit that failed too often refuses to start until reset.
            (void)run_systemctl({"reset-failed", kServiceUnit});
            keep(run_systemctl({"enable", "--now", kServiceUnit}));
        }
    } else {
        if (systemd) keep(run_systemctl({"disable", "--now", kServiceUnit}));
        auto ended = end_reminder_service_process(paths);
        if (!ended) keep(fail(ended.error()));
    }
    return first;
}

}  // namespace pellor
