/*
 * Runs the reminder loop: each tick opens the store afresh, purges ended local events, collects
 * what is due, shows it and records it as delivered. Single events and occurrences of series come
 * from separate queries and are merged into one list, but their deliveries are recorded in
 * different places. The loop owns one QuietWindow and lends it to every tick by pointer. A pass
 * that completes may fill it, and later ticks return early while it still holds. Only a process
 * that holds the service lock enters the loop.
 */
#include "reminders/scheduler.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>

#include "support/logging.hpp"
#include "reminders/notification.hpp"
#include "reminders/occurrence_reminders.hpp"
#include "reminders/service_lock.hpp"
#include "storage/database.hpp"

namespace pellor {

namespace {

using Nanos = __int128;

// Widened to 128 bits before the multiplication. The factor is whole only if a tick is a whole
// number of nanoseconds: with microsecond ticks it is 1000.
Nanos nanos_since_epoch(Instant t) {
    return Nanos{t.time_since_epoch().count()} * (1'000'000'000 / Instant::period::den);
}
constexpr Nanos kNanosPerMinute = Nanos{60} * 1'000'000'000;

// The instant as SQLite's datetime() writes it: whole seconds, a space.
std::string sql_datetime(Instant t) {
    // Keeps characters 0-9 and 11-18, so 2024-05-01T09:30:15.250Z becomes 2024-05-01 09:30:15.
    // Texts of this fixed width sort in time order, which the window checks below rely on.
    std::string text = format_timestamp(t);
    return text.substr(0, 10) + " " + text.substr(11, 8);
}

// Single events' reminders and the occurrences' in one list, earliest
// start first.
std::vector<PendingReminder> merge_due(std::vector<DueReminder> singles, std::vector<PendingReminder> occurrences) {
    std::vector<PendingReminder> all;
    all.reserve(singles.size() + occurrences.size());
    for (auto& d : singles) all.push_back({std::move(d.reminder), std::move(d.event), std::nullopt, std::nullopt});
    // The merge needs both halves already sorted by start, as their sources deliver them. On equal
    // starts the single events stay first.
    const auto middle = static_cast<std::ptrdiff_t>(all.size());
    std::move(occurrences.begin(), occurrences.end(), std::back_inserter(all));
    std::inplace_merge(
        all.begin(), all.begin() + middle, all.end(),
        [](const PendingReminder& a, const PendingReminder& b) { return a.event.start_utc < b.event.start_utc; });
    return all;
}

Status mark_delivered(EventStore& store, const PendingReminder& item, Instant now) {
    // One reminder row serves every occurrence of a series, so the delivery is keyed by occurrence
    // too.
    if (item.occurrence) return store.record_delivery(*item.reminder.id, *item.occurrence, now, item.forget_before);
    return store.mark_reminder_fired(*item.reminder.id, now);
}

void print_line(const std::string& line) {
    std::string text = "pellor-calendar: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

bool should_notify(const CalendarEvent& event, int64_t minutes_before, Instant now) {
    if (minutes_before >= 0) return true;
    // Computed wide: a far-off start with a large offset must not overflow.
    Nanos remind = nanos_since_epoch(event.start_utc) - Nanos{minutes_before} * kNanosPerMinute;
    Nanos late = nanos_since_epoch(now) - remind;
    return late <= Nanos{std::chrono::nanoseconds(kLateReminderLimit).count()};
}

Result<int64_t> fire_due_reminders(const AppPaths& paths, const Clock& clock, std::optional<QuietWindow>* window) {
    auto store = EventStore::open(paths.database_file);
    if (!store) return fail(store.error());
    // Read once, so that the purge, the queries and the marks all use the same moment.
    const Instant now = clock();

    // The purge comes before the counter is read: if it deletes rows, the counter moves and the
    // window no longer matches.
    store->use_purge_hint(paths.state_dir / "purge-hint");
    if (auto purged = store->purge_ended_local_events(now); !purged) return fail(purged.error());

    if (window && *window) {
        auto counter = store->file_change_counter();
        if (!counter) return fail(counter.error());
        const QuietWindow& w = **window;
        // A clock set back before the window began ends it, as does a missing counter. With next
        // at 09:30:00, a tick at 09:29:59.9 still skips and one at 09:30:00 does the full pass.
        if (*counter && **counter == w.counter && now >= w.since && (!w.next || sql_datetime(now) < *w.next))
            return 0;
    }
    // Emptied before the work, so a pass that fails midway leaves no window and the next tick does
    // everything again.
    if (window) window->reset();

    // Must precede the due query, which then picks up the new rows in this same pass.
    auto created = store->create_start_reminders(now);
    if (!created) return fail(created.error());
    auto series = series_reminders(*store, now);
    if (!series) return fail(series.error());
    if (const int64_t count = *created + series->created; count > 0)
        logger_for(kSchedulerLogTarget)->debug("created {} start reminders for unscheduled due events", count);

    auto due = store->due_reminders(now);
    if (!due) return fail(due.error());

    int64_t fired = 0;
    for (const PendingReminder& item : merge_due(std::move(*due), std::move(series->due))) {
        // Without an id the delivery could not be recorded, and the reminder would come up again
        // on later ticks.
        if (!item.reminder.id) continue;
        const int64_t minutes = item.reminder.minutes_before;
        if (should_notify(item.event, minutes, now)) {
            if (auto shown = send_reminder_notification(item.event, minutes, now); !shown) return fail(shown.error());
            fired++;
        }
        // Marked only after it was shown: a failure in between can repeat a notification but not
        // lose it. Reminders too late to show are marked as well, yet not counted.
        if (auto marked = mark_delivered(*store, item, now); !marked) return fail(marked.error());
    }
    if (window) {
        // Read after our own marks, so the window starts from this state.
        if (auto horizon = store->reminder_horizon(now); horizon && *horizon) {
            std::optional<std::string> next = std::move((*horizon)->next);
            // The earlier of the two moments wins. If neither exists, only a change of the file, a
            // clock set back or the switch ends the window.
            if (series->next && (!next || sql_datetime(*series->next) < *next)) next = sql_datetime(*series->next);
            *window = QuietWindow{(*horizon)->counter, now, std::move(next)};
        }
    }
    return fired;
}

void run_scheduler_tick(const AppPaths& paths, const Clock& clock, std::optional<QuietWindow>* window) {
    // Asked at every tick, so a running service idles while the switch is off and begins with a
    // full pass once it is on again.
    if (events_enabled(paths) != true) {
        if (window) window->reset();
        return;
    }
    auto log = logger_for(kSchedulerLogTarget);
    auto fired = fire_due_reminders(paths, clock, window);
    // A failed tick is only reported; the loop carries on and tries again at the next one.
    if (!fired) {
        const std::string text = fired.error().display();
        print_line("reminder scheduler tick failed: " + text);
        log->warn("reminder scheduler tick failed: {}", text);
    } else if (*fired > 0) {
        print_line("fired " + std::to_string(*fired) + " reminders");
        log->info("fired {} reminders", *fired);
    } else {
        log->debug("fired {} reminders", *fired);
    }
    // The store's page cache is gone with the connection; hand the memory
    // back so the service idles small between ticks.
    ::malloc_trim(0);
}

Status run_reminder_service(const AppPaths& paths) { return run_reminder_service(paths, ServiceOptions{}); }

Status run_reminder_service(const AppPaths& paths, const ServiceOptions& options) {
    if (events_enabled(paths) != true) return {};
    // A second service on the same store would notify every reminder twice.
    auto lock = ServiceLock::acquire(paths);
    if (!lock) return fail(lock.error());
    if (!*lock) {
        print_line("the reminder service is already running");
        logger_for(kSchedulerLogTarget)->info("the reminder service is already running");
        return {};
    }
    const AppPaths loop_paths = paths;
    std::optional<QuietWindow> window;
    for (std::uint64_t tick = 1;; tick++) {
        run_scheduler_tick(loop_paths, options.clock, &window);
        if (options.after_tick) options.after_tick();
        // Checked after the work and before the sleep: a limit of 1 runs one tick without
        // sleeping, and so does 0.
        if (options.max_ticks && tick >= *options.max_ticks) return {};
        if (options.sleep)
            options.sleep(options.tick_period);
        else
            std::this_thread::sleep_for(options.tick_period);
    }
}

}  // namespace pellor
