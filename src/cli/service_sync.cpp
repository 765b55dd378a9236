/*
 * Keeps remote calendars in sync for the reminder service by running this program again as a child
 * process. after_tick looks for work and starts the thread when the first remote calendar appears;
 * the thread then loops, running one child per round and turning its reports into log lines and
 * notices. A round begins after the interval, or sooner when a local change is newer than the last
 * start. The mutex guards the stop flag, the wake flag and the last start, which both threads use.
 * Destruction interrupts both the wait between rounds and the wait for a child.
 */
#include "cli/service_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string_view>
#include <utility>

#include "cli/service_sync_child.hpp"
#include "reminders/notification.hpp"
#include "storage/database.hpp"
#include "storage/sync_state.hpp"
#include "support/logging.hpp"
#include "support/process.hpp"

namespace pellor {
namespace {

constexpr const char* kLogTarget = "pellor_calendar::sync::service";

// Up to a tenth of the interval, at most a minute.
std::chrono::seconds jitter(std::chrono::minutes interval) {
    static thread_local std::minstd_rand random{std::random_device{}()};
    // The tenth is taken in whole minutes: an interval of 30 gives 3, which is capped at 60
    // seconds, while 9 gives 0 and so no jitter.
    auto most = std::min<std::chrono::seconds>(interval / 10, std::chrono::minutes(1));
    if (most.count() <= 0) return {};
    return std::chrono::seconds(std::uniform_int_distribution<long long>(0, most.count())(random));
}

// This program, by the path it was started from: after an upgrade replaced
// the file, the new one matches the sync module now installed beside it.
fs::path own_executable() {
    std::error_code ec;
    std::string path = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec || path.empty()) return "/proc/self/exe";
    constexpr std::string_view kReplaced = " (deleted)";
    // Linux adds this suffix to the link's target once the file is unlinked or replaced:
    // "/usr/bin/app (deleted)" becomes "/usr/bin/app".
    if (path.ends_with(kReplaced)) path.resize(path.size() - kReplaced.size());
    return path;
}

std::string signal_name(int signal) {
    // Gives the name without its prefix, such as "KILL", or null for an unknown signal, which is
    // then shown by number.
    const char* abbrev = ::sigabbrev_np(signal);
    return abbrev ? std::string("SIG") + abbrev : std::to_string(signal);
}

// A child that could not sync says why in its last line; one killed or
// otherwise failed says nothing.
bool log_unfinished(const ProcessOutput& run, const SyncChildOutput& output) {
    // Returns true when the run failed and has been logged, which tells sync_once to drop its
    // reports. The signal is tested first, so a killed child is never judged by its exit status.
    auto log = logger_for(kLogTarget);
    if (run.signal != 0)
        log->error("sync failed: the sync process was killed by {}", signal_name(run.signal));
    else if (run.exit_status == 0)
        return false;
    else if (!output.failure)
        log->error("sync failed: the sync process ended with status {}", run.exit_status);
    else if (output.failure->kind == SyncChildFailure::Kind::CannotSync)
        log->error("cannot sync: {}", output.failure->text);
    else
        log->error("sync failed: {}", output.failure->text);
    return true;
}

}  // namespace

// An interval below one minute, zero and negative ones included, is raised to one minute, so the
// loop in run cannot spin.
ServiceSync::ServiceSync(AppPaths paths, std::chrono::minutes interval, fs::path executable)
    : paths_(std::move(paths)),
      interval_(std::max(interval, std::chrono::minutes(1))),
      executable_(executable.empty() ? own_executable() : std::move(executable)) {
    int fds[2];
    // Close-on-exec keeps the child from inheriting the pipe, and non-blocking keeps the
    // destructor's write from hanging. Without a pipe syncing still works, but a child under way
    // cannot be interrupted.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        stop_read_ = UniqueFd(fds[0]);
        stop_write_ = UniqueFd(fds[1]);
    } else {
        logger_for(kLogTarget)
            ->warn("stopping the service will wait for a sync under way: {}", AppError::last_os_error().debug());
    }
}

ServiceSync::~ServiceSync() {
    {
        // The flag is set under the lock so that run cannot check it, find it false and then miss
        // the notification before it starts to wait.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The thread ends the child it waits for, then stops (jthread joins).
    if (stop_write_.get() >= 0 && ::write(stop_write_.get(), "x", 1) != 1)
        logger_for(kLogTarget)->warn("cannot end the sync under way: {}", AppError::last_os_error().debug());
}

void ServiceSync::after_tick() {
    auto store = EventStore::open(paths_.database_file);
    if (!store) return;
    auto work = pending_sync_work(*store);
    if (!work) {
        logger_for(kLogTarget)->warn("cannot tell whether there is anything to sync: {}", work.error().debug());
        return;
    }
    if (!work->remote_calendars) return;
    // Joinable from the first successful start on, so there is only one thread. If starting fails,
    // the next tick tries again.
    if (!thread_.joinable()) {
        try {
            thread_ = std::jthread([this] { run(); });
        } catch (const std::system_error& e) {
            logger_for(kLogTarget)->error("cannot start the sync thread: {}", e.what());
        }
        return;  // it syncs at once
    }
    std::lock_guard lock(mutex_);
    // With a last start at 10:00, a change made at 10:05 wakes the thread, but one from 09:55 does
    // not, as that round began after it.
    if (work->latest_unsent_change && (!last_start_ || *work->latest_unsent_change > *last_start_)) {
        woken_ = true;
        wake_.notify_all();
    }
}

void ServiceSync::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Recorded before the sync, with the wake flag cleared at the same time. A change made
        // while the child runs is thus newer than the start, and the flag it sets survives until
        // the wait below, which then returns at once.
        last_start_ = now_utc();
        woken_ = false;
        // Released while the child runs, so that neither after_tick nor the destructor has to wait
        // for a whole sync.
        lock.unlock();
        sync_once();
        lock.lock();
        // Counted from the end of the sync: with an interval of 15 minutes, a round that ends at
        // 10:02 is followed by one between 10:17 and 10:18.
        auto next = std::chrono::steady_clock::now() + interval_ + jitter(interval_);
        wake_.wait_until(lock, next, [this] { return stopping_ || woken_; });
    }
}

void ServiceSync::sync_once() {
    auto log = logger_for(kLogTarget);
    auto child = WatchedProcess::start({executable_.string(), kServiceSyncCommand});
    if (!child) {
        log->error("cannot sync: cannot run {}: {}", executable_.string(), child.error().debug());
        return;
    }
    // Waits for the child and watches the pipe's read end too; the byte written by the destructor
    // ends this wait.
    auto ended = child->collect(stop_read_.get());
    if (!ended) {
        log->error("sync failed: {}", ended.error().debug());
        return;
    }
    if (!*ended) return;  // the service is stopping
    const ProcessOutput& run = **ended;
    SyncChildOutput output = decode_sync_child_output(run.stdout_text);
    for (const auto& line : output.bad_lines) log->warn("the sync process wrote an unreadable line: {}", line);
    // The reports of a failed run are not passed on, so failing_ keeps what the last finished run
    // left in it.
    if (log_unfinished(run, output)) return;
    tell(output.reports);
}

void ServiceSync::tell(const std::vector<CalendarSyncReport>& reports) {
    for (const auto& report : reports) {
        if (report.conflicts > 0) {
            // The server's version was kept; the one made here is a copy in
            // the Local calendar, which the user should know to look at.
            const std::string body = report.name + ": " + std::to_string(report.conflicts) +
                                     " changed both here and on the server; the server's version is kept and "
                                     "this computer's is a copy in the Local calendar";
            if (auto shown = send_notice("Calendar sync: conflicting changes", body); !shown)
                logger_for(kLogTarget)->warn("cannot tell of a conflict: {}", shown.error().debug());
        }
        if (!report.error) {
            // Forgetting the calendar on success makes its next failure worth a notice again.
            failing_.erase(report.calendar_id);
            continue;
        }
        logger_for(kLogTarget)->warn("{}", report.line());
        // Every failure is logged, but only the first in a row is shown: failed, failed, synced,
        // failed gives two notices. The id is stored before the notice is sent, so a notice that
        // could not be shown is not repeated in the next round.
        if (!failing_.insert(report.calendar_id).second) continue;
        if (auto shown = send_notice("Calendar sync failed", report.line()); !shown)
            logger_for(kLogTarget)->warn("cannot tell of a failed sync: {}", shown.error().debug());
    }
}

}  // namespace pellor
