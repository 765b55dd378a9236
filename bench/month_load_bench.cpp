// Time of load_visible_events, which runs on every navigation keypress,
// over a store of 50,000 events: about 1,000 a month over four years, a
// third of them with reminders, 3,000 of them repeating (daily, weekly on
// set days, monthly on the last weekday, yearly all-day, counted, zoned).
//
//   month_load_bench [LOADS]        times LOADS loads (default 300) on a
//                                   fresh database in a temporary directory
//   month_load_bench make-db FILE   only writes the bench database to FILE
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "calendar/month.hpp"
#include "storage/visible_events.hpp"
#include "calendar/time.hpp"
#include "storage/database.hpp"

using namespace pellor;
using namespace std::chrono;

namespace {

constexpr int kMonths = 48;
constexpr int kPerMonth = 1042;  // 50,016 events in all
constexpr int kSeriesEvery = 16;  // 3,126 series

// The kinds of series a real calendar holds, in turn.
void make_series(CalendarEvent& e, int k) {
    switch (k % 7) {
        case 0: e.recurrence.rrule = "FREQ=DAILY;COUNT=30"; break;
        case 1: e.recurrence.rrule = "FREQ=WEEKLY;BYDAY=MO,WE,FR"; break;
        case 2: e.recurrence.rrule = "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"; break;
        case 3:
            e.recurrence.rrule = "FREQ=YEARLY";
            e.all_day = true;
            e.end_utc = e.start_utc + hours(24);
            break;
        case 4: e.recurrence.rrule = "FREQ=WEEKLY;INTERVAL=2;COUNT=20"; break;
        case 5:
            e.recurrence.rrule = "FREQ=WEEKLY;BYDAY=TU,TH";
            e.timezone = "America/New_York";
            break;
        default:
            e.recurrence.rrule = "FREQ=MONTHLY;BYMONTHDAY=15";
            e.recurrence.raw_properties.push_back("EXDATE:" + std::string("20260115T100000Z"));
            break;
    }
}

// Two years back and two ahead of the current month. Past events are
// imported ones (the start-up purge removes ended local events), the rest
// local; each is an hour long at a spread-out time of day.
bool make_db(const std::filesystem::path& file, Date first_month) {
    auto store = EventStore::open(file);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().display().c_str());
        return false;
    }
    auto calendar = store->local_calendar_id();
    if (!calendar) return false;
    auto batch = store->begin_batch();
    if (!batch) return false;
    const Instant now = now_utc();
    Date m = first_month;
    int n = 0;
    for (int month = 0; month < kMonths; month++, m = next_month(m)) {
        Date last = *step_days(next_month(m), -1);
        unsigned days_in_month = static_cast<unsigned>(last.day());
        for (int i = 0; i < kPerMonth; i++, n++) {
            Date d = *step_days(m, i % days_in_month);
            Instant start = date_at_utc(d, 7 + (i * 7) % 14, (i * 13) % 60);
            CalendarEvent e = CalendarEvent::create(*calendar, "Event " + std::to_string(n), start);
            e.end_utc = start + hours(1);
            e.location = "Room " + std::to_string(i % 40);
            if (start < now) e.source = EventSource::Ics;
            e.reminders.clear();
            if (n % 3 == 0) e.reminders.push_back({std::nullopt, std::nullopt, 10 + n % 50, std::nullopt});
            if (n % kSeriesEvery == 0) make_series(e, n / kSeriesEvery);
            if (auto id = store->upsert_event(e); !id) {
                std::fprintf(stderr, "%s\n", id.error().display().c_str());
                return false;
            }
        }
    }
    return static_cast<bool>(batch->commit());
}

// CPU time of this thread: on a busy machine the wall clock also counts
// the time spent waiting for a processor.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "make-db") {
        Date first_month = first_of_month(local_today());
        for (int i = 0; i < 24; i++) first_month = previous_month(first_month);
        return make_db(argv[2], first_month) ? 0 : 1;
    }
    const int loads = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 300;
    char tmpl[] = "/tmp/pellor-month-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    std::filesystem::path dir = tmpl;
    std::filesystem::path db = dir / "calendar.db";

    Date this_month = first_of_month(local_today());
    Date first_month = this_month;
    for (int i = 0; i < 24; i++) first_month = previous_month(first_month);
    auto t0 = steady_clock::now();
    if (!make_db(db, first_month)) return 1;
    double build_s = duration<double>(steady_clock::now() - t0).count();

    // One warm-up load purges whatever has ended since the build.
    (void)load_visible_events(db, local_today(), this_month);

    // Walk day by day as the arrow keys do, across months in both halves.
    std::vector<double> ms, cpu;
    ms.reserve(static_cast<size_t>(loads));
    size_t day_events = 0, marked = 0;
    Date selected = *step_days(first_month, 200);
    for (int i = 0; i < loads; i++) {
        selected = *step_days(selected, 3);
        Date month = first_of_month(selected);
        double cpu0 = thread_cpu_ms();
        auto start = steady_clock::now();
        VisibleEvents v = load_visible_events(db, selected, month);
        ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
        cpu.push_back(thread_cpu_ms() - cpu0);
        day_events += v.day_events.size();
        marked += v.event_days.size();
    }

    // The first load after a write: a save in the popup takes in the one
    // row; another process's write (an import, the service) has the whole
    // table read again.
    std::vector<double> saved_ms, saved_cpu, cold_ms, cold_cpu;
    {
        auto store = EventStore::open(db);
        if (!store) return 1;
        auto calendar = store->local_calendar_id();
        if (!calendar) return 1;
        Instant far = date_at_utc(*step_days(first_month, 3000));
        for (int i = 0; i < 40; i++) {
            CalendarEvent e = CalendarEvent::create(*calendar, "write " + std::to_string(i), far);
            // Every fourth save makes a series, which has the grids expanded anew.
            if (i % 4 == 2) e.recurrence.rrule = "FREQ=WEEKLY";
            bool popup = i % 2 == 0;
            auto mark = visible_events_write_mark(db);
            auto id = store->upsert_event(e);
            if (popup && id) visible_events_row_written(db, mark, *id);
            double cpu0 = thread_cpu_ms();
            auto start = steady_clock::now();
            (void)load_visible_events(db, selected, first_of_month(selected));
            double wall = duration<double, std::milli>(steady_clock::now() - start).count();
            (popup ? saved_ms : cold_ms).push_back(wall);
            (popup ? saved_cpu : cold_cpu).push_back(thread_cpu_ms() - cpu0);
        }
    }
    std::filesystem::remove_all(dir);

    std::printf("month_load: %d events over %d months, built in %.1f s\n", kMonths * kPerMonth, kMonths, build_s);
    std::printf("month_load: %d loads, %.1f day events and %.1f marked days on average\n", loads,
                static_cast<double>(day_events) / loads, static_cast<double>(marked) / loads);
    std::printf("month_load: median %.2f ms, p90 %.2f ms, max %.2f ms (goal: median < 8 ms); CPU median %.2f ms\n",
                percentile(ms, 0.5), percentile(ms, 0.9), percentile(ms, 1.0), percentile(cpu, 0.5));
    std::printf(
        "month_load: first load after a save in the popup: median %.2f ms, max %.2f ms, CPU median %.2f ms "
        "over %zu saves (goal: < 16 ms)\n",
        percentile(saved_ms, 0.5), percentile(saved_ms, 1.0), percentile(saved_cpu, 0.5), saved_ms.size());
    std::printf(
        "month_load: first load after another process's write: median %.2f ms, CPU median %.2f ms over %zu "
        "writes\n",
        percentile(cold_ms, 0.5), percentile(cold_cpu, 0.5), cold_ms.size());
    // For scripts/bench's summary table: key, ours, peer (none), unit.
    std::printf("RESULT\tmonth_load\t%.2f\t\tms\n", percentile(ms, 0.5));
    std::printf("RESULT\tmonth_load_after_save\t%.2f\t\tms\n", percentile(saved_ms, 0.5));
    std::printf("RESULT\tmonth_load_after_write\t%.2f\t\tms\n", percentile(cold_ms, 0.5));
    return 0;
}
