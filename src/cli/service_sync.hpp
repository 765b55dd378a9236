#pragma once
// The reminder service's sync of remote calendars: at the service's start,
// every sync interval (with jitter, so that many machines do not call one
// server in step), and at the next tick after the popup changed a CalDAV
// calendar. Each sync runs in a short-lived child process (the sync
// engine's libraries would otherwise stay mapped in the service for good),
// which a thread of its own waits for, so a slow server never delays a
// reminder.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "calendar/time.hpp"
#include "config/paths.hpp"
#include "support/unique_fd.hpp"
#include "sync/sync_module.hpp"

namespace pellor {

class ServiceSync {
public:
    // `executable` runs the syncs (`service-sync`); empty: this program.
    ServiceSync(AppPaths paths, std::chrono::minutes interval, fs::path executable = {});
    // Ends a sync child still running and waits for it.
    ~ServiceSync();
    ServiceSync(const ServiceSync&) = delete;
    ServiceSync& operator=(const ServiceSync&) = delete;

    // After each tick, on the service's thread: starts the sync thread once a
    // remote calendar exists, and wakes it for changes made in the popup
    // since its last sync began.
    void after_tick();

private:
    void run();
    void sync_once();
    void tell(const std::vector<CalendarSyncReport>& reports);

    const AppPaths paths_;
    const std::chrono::minutes interval_;
    const fs::path executable_;
    // Written once when the service stops, to end a running sync child.
    UniqueFd stop_read_, stop_write_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool stopping_ = false;
    // When the running or last sync began: changes after it are unsent.
    std::optional<Instant> last_start_;
    // Calendars whose failure has been told; told again only after they
    // have synced once more.
    std::set<int64_t> failing_;
    std::jthread thread_;
};

}  // namespace pellor
