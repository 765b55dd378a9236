// CPU time of one reminder-scheduler tick over a store of 10,000 events, then
// over one of 3,000 repeating series.
//
//   service_tick_bench make-db FILE          writes the bench database to FILE
//   service_tick_bench make-series-db FILE   writes the series database to FILE
//   service_tick_bench [TICKS]               times TICKS ticks (default 200) on
//                                            each, fresh in a temporary directory
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "calendar/time.hpp"
#include "config/paths.hpp"
#include "reminders/scheduler.hpp"
#include "storage/database.hpp"

using namespace pellor;
using namespace std::chrono;

namespace {

constexpr int kEvents = 10000;

// A calendar as it looks after months of use: past events are purged at
// start, so what stays is the future, recurring series and imported events.
// Every event has a reminder; past ones have fired.
int make_db(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    auto store = EventStore::open(file);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().display().c_str());
        return 1;
    }
    auto calendar = store->local_calendar_id();
    if (!calendar) return 1;
    const Instant now = now_utc();
    auto batch = store->begin_batch();
    if (!batch) return 1;
    for (int i = 0; i < kEvents; i++) {
        Instant start;
        CalendarEvent e = CalendarEvent::create(*calendar, "Event " + std::to_string(i), now);
        if (i % 20 < 14) {  // 70 %: local, within the next two years
            start = now + minutes(45 + static_cast<long long>(i) * 105);
        } else if (i % 20 < 17) {  // 15 %: imported, in the past year
            start = now - minutes(60 + static_cast<long long>(i) * 52);
            e.source = EventSource::Ics;
            e.reminders[0].fired_at = start - minutes(10);
        } else {  // 15 %: weekly local series that began in the past
            // None under way or due for the next two hours: the service
            // in the bench has no notification server to show one.
            start = now - weeks(1 + i % 50) + hours(2) + minutes((i * 53) % 9000);
            e.recurrence.rrule = "FREQ=WEEKLY";
        }
        e.start_utc = start;
        e.end_utc = start + hours(1);
        if (auto id = store->upsert_event(e); !id) {
            std::fprintf(stderr, "%s\n", id.error().display().c_str());
            return 1;
        }
    }
    if (auto done = batch->commit(); !done) return 1;
    return 0;
}

constexpr int kSeries = 3000;

// Only series, daily and three times a week, spread over twenty hours of
// the day that start two hours from now (so none is due while the bench
// runs): half with a reminder ten minutes before, a quarter with two more an
// hour before, the rest without.
int make_series_db(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    auto store = EventStore::open(file);
    if (!store) return 1;
    auto calendar = store->local_calendar_id();
    if (!calendar) return 1;
    const Instant day = now_utc() - days(30) + hours(2);
    auto batch = store->begin_batch();
    if (!batch) return 1;
    for (int i = 0; i < kSeries; i++) {
        const Instant start = day + minutes((i * 7) % 1200);
        CalendarEvent e = CalendarEvent::create(*calendar, "Series " + std::to_string(i), start);
        e.end_utc = start + minutes(45);
        e.recurrence.rrule = i % 4 == 0 ? "FREQ=DAILY" : "FREQ=WEEKLY;BYDAY=MO,WE,FR";
        e.reminders.clear();
        if (i % 4 != 3) e.reminders.push_back({std::nullopt, std::nullopt, 10, std::nullopt});
        if (i % 4 == 1) e.reminders.push_back({std::nullopt, std::nullopt, 60, std::nullopt});
        if (auto id = store->upsert_event(e); !id) {
            std::fprintf(stderr, "%s\n", id.error().display().c_str());
            return 1;
        }
    }
    return batch->commit() ? 0 : 1;
}

double cpu_ms() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto ms = [](timeval tv) { return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0; };
    return ms(ru.ru_utime) + ms(ru.ru_stime);
}

struct Figures {
    double quiet = 0;
    double full = 0;
};

Figures time_ticks(int (*make)(const std::filesystem::path&), int ticks, const char* what) {
    char tmpl[] = "/tmp/pellor-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return {-1, -1};
    const std::filesystem::path dir = tmpl;
    AppPaths paths = AppPaths::from_bases(dir / "etc", dir / "data", dir / "state", dir / "cache", dir / "config");
    std::filesystem::create_directories(paths.cache_dir);
    std::filesystem::create_directories(paths.state_dir);
    if (make(paths.database_file) != 0) return {-1, -1};
    if (!write_file_atomic(paths.events_enabled_file, "true\n")) return {-1, -1};

    // The service keeps a quiet window between ticks and skips the scans
    // while the file is unchanged; a tick after a change scans everything.
    std::optional<QuietWindow> window;
    run_scheduler_tick(paths, now_utc, &window);  // the first tick purges; time the steady state
    std::vector<double> cpu, wall, cpu_full;
    for (int i = 0; i < ticks; i++) {
        double c0 = cpu_ms();
        auto w0 = steady_clock::now();
        run_scheduler_tick(paths, now_utc, &window);
        wall.push_back(duration<double, std::milli>(steady_clock::now() - w0).count());
        cpu.push_back(cpu_ms() - c0);
    }
    for (int i = 0; i < std::min(ticks, 50); i++) {
        std::optional<QuietWindow> none;
        double c0 = cpu_ms();
        run_scheduler_tick(paths, now_utc, &none);
        cpu_full.push_back(cpu_ms() - c0);
    }
    std::filesystem::remove_all(dir);

    auto report = [&](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        double sum = 0;
        for (double x : v) sum += x;
        std::printf("%-22s mean %.2f ms  median %.2f ms  max %.2f ms\n", what, sum / v.size(), v[v.size() / 2],
                    v.back());
        return v[v.size() / 2];
    };
    std::printf("scheduler tick, %s, %d ticks\n", what, ticks);
    double cpu_median = report("cpu time per tick:", cpu);
    report("wall time per tick:", wall);
    double full_median = report("cpu, tick after a change:", cpu_full);
    return {cpu_median, full_median};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "make-db") return make_db(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "make-series-db") return make_series_db(argv[2]);
    const int ticks = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 200;
    Figures events = time_ticks(make_db, ticks, "10000 events");
    Figures series = time_ticks(make_series_db, ticks, "3000 series");
    if (events.quiet < 0 || series.quiet < 0) return 1;
    // For scripts/bench's summary table: key, ours, peer (none), unit.
    std::printf("RESULT\tservice_tick_cpu\t%.2f\t\tms\n", events.quiet);
    std::printf("RESULT\tservice_tick_cpu_after_change\t%.2f\t\tms\n", events.full);
    std::printf("RESULT\tservice_series_tick_cpu\t%.2f\t\tms\n", series.quiet);
    std::printf("RESULT\tservice_series_tick_cpu_after_change\t%.2f\t\tms\n", series.full);
    return 0;
}
