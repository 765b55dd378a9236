#pragma once
// The reminder service's sync of remote calendars: at the service's start,
// every sync interval (with jitter, so that many machines do not call one
// server in step), and at the next tick after the popup changed a CalDAV
// calendar. It runs on a thread of its own with its own store connections,
// so a slow server never delays a reminder.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "calendar/time.hpp"
#include "config/paths.hpp"

namespace pellor {

class ServiceSync {
public:
    ServiceSync(AppPaths paths, std::chrono::minutes interval);
    ~ServiceSync();
    ServiceSync(const ServiceSync&) = delete;
    ServiceSync& operator=(const ServiceSync&) = delete;

    // After each tick, on the service's thread: starts the sync thread once a
    // remote calendar exists (the sync module is loaded only then), and
    // wakes it for changes made in the popup since its last sync began.
    void after_tick();

private:
    void run();
    void sync_once();

    const AppPaths paths_;
    const std::chrono::minutes interval_;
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
