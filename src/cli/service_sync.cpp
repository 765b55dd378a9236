#include "cli/service_sync.hpp"

#include <random>
#include <utility>

#include "reminders/notification.hpp"
#include "storage/database.hpp"
#include "storage/sync_state.hpp"
#include "support/logging.hpp"
#include "sync/sync_module.hpp"

namespace pellor {
namespace {

constexpr const char* kLogTarget = "pellor_calendar::sync::service";

// Up to a tenth of the interval, at most a minute.
std::chrono::seconds jitter(std::chrono::minutes interval) {
    static thread_local std::minstd_rand random{std::random_device{}()};
    auto most = std::min<std::chrono::seconds>(interval / 10, std::chrono::minutes(1));
    if (most.count() <= 0) return {};
    return std::chrono::seconds(std::uniform_int_distribution<long long>(0, most.count())(random));
}

}  // namespace

ServiceSync::ServiceSync(AppPaths paths, std::chrono::minutes interval)
    : paths_(std::move(paths)), interval_(std::max(interval, std::chrono::minutes(1))) {}

ServiceSync::~ServiceSync() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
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
    if (!thread_.joinable()) {
        try {
            thread_ = std::jthread([this] { run(); });
        } catch (const std::system_error& e) {
            logger_for(kLogTarget)->error("cannot start the sync thread: {}", e.what());
        }
        return;  // it syncs at once
    }
    std::lock_guard lock(mutex_);
    if (work->latest_unsent_change && (!last_start_ || *work->latest_unsent_change > *last_start_)) {
        woken_ = true;
        wake_.notify_all();
    }
}

void ServiceSync::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        last_start_ = now_utc();
        woken_ = false;
        lock.unlock();
        sync_once();
        lock.lock();
        auto next = std::chrono::steady_clock::now() + interval_ + jitter(interval_);
        wake_.wait_until(lock, next, [this] { return stopping_ || woken_; });
    }
}

void ServiceSync::sync_once() {
    auto api = load_sync_module();
    if (!api) {
        logger_for(kLogTarget)->error("cannot sync: {}", api.error().debug());
        return;
    }
    auto reports = (*api)->sync_all(paths_, SyncTrigger::Scheduled);
    if (!reports) {
        logger_for(kLogTarget)->error("sync failed: {}", reports.error().debug());
        return;
    }
    for (const auto& report : *reports) {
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
            failing_.erase(report.calendar_id);
            continue;
        }
        logger_for(kLogTarget)->warn("{}", report.line());
        if (!failing_.insert(report.calendar_id).second) continue;
        if (auto shown = send_notice("Calendar sync failed", report.line()); !shown)
            logger_for(kLogTarget)->warn("cannot tell of a failed sync: {}", shown.error().debug());
    }
}

}  // namespace pellor
