#pragma once
// The reminder service: a loop that wakes once per tick, shows the
// reminders that have come due and records them as fired. Remote calendars
// are synced beside it, in child processes that a thread of their own
// waits for (cli/service_sync).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "calendar/event.hpp"
#include "calendar/time.hpp"
#include "support/error.hpp"
#include "config/paths.hpp"

namespace pellor {

inline constexpr const char* kSchedulerLogTarget = "pellor_calendar::reminders::scheduler";
inline constexpr std::chrono::seconds kTickPeriod{30};
// Reminders after the start that are older than this are marked without a
// notification, so a service that was down does not deliver a burst of
// stale "in progress" reminders.
inline constexpr std::chrono::seconds kLateReminderLimit{120};

using Clock = std::function<Instant()>;
using Sleeper = std::function<void(std::chrono::nanoseconds)>;

struct ServiceOptions {
    std::chrono::nanoseconds tick_period = kTickPeriod;
    Clock clock = now_utc;
    Sleeper sleep;  // empty: the thread sleeps
    // Tests bound the loop; the service itself never stops.
    std::optional<std::uint64_t> max_ticks;
    // Runs after each tick (the sync of remote calendars looks for work).
    std::function<void()> after_tick;
};

// What the last complete pass left pending: while the database file is
// unchanged and `next` has not come, a pass would find nothing, so the
// service skips the scans (they read every event).
struct QuietWindow {
    uint32_t counter = 0;
    Instant since{};
    std::optional<std::string> next;  // SQLite datetime() text; none: nothing pending
};

// Reminders at or before the start are always shown; those after it only
// while at most kLateReminderLimit has passed since their time.
bool should_notify(const CalendarEvent& event, int64_t minutes_before, Instant now);

// One tick's work on a fresh store: purge, start reminders, then every due
// reminder in order. Returns how many notifications were shown; the first
// failure ends the tick.
Result<int64_t> fire_due_reminders(const AppPaths& paths, const Clock& clock = now_utc,
                                   std::optional<QuietWindow>* window = nullptr);

// One whole tick: the switch check, the work, and its report on standard
// error and in the log.
void run_scheduler_tick(const AppPaths& paths, const Clock& clock = now_utc,
                        std::optional<QuietWindow>* window = nullptr);

// Runs the reminder loop until the process is stopped. Returns success at
// once, touching nothing, unless the events switch reads true; returns
// success after one line on standard error when another service already
// holds this store's service lock.
Status run_reminder_service(const AppPaths& paths);
Status run_reminder_service(const AppPaths& paths, const ServiceOptions& options);

}  // namespace pellor
