// CPU time of expanding 3,000 recurring series over one month, the work a
// month view adds for a calendar full of meetings, classes and birthdays.
// No store: only the expander, in New York wall time.
//
//   expand_bench [RUNS]     (default 50) prints the median and a RESULT line
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "calendar/occurrences.hpp"

using namespace pellor;
using namespace std::chrono;

namespace {

constexpr int kSeries = 3000;

// The kinds of rule a real calendar holds, each with an exception or two.
const char* const kRules[] = {
    "FREQ=DAILY",
    "FREQ=WEEKLY;BYDAY=MO,WE,FR",
    "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;WKST=SU",
    "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
    "FREQ=MONTHLY;BYMONTHDAY=15",
    "FREQ=YEARLY",
    "FREQ=DAILY;COUNT=400",
    "FREQ=WEEKLY;BYDAY=TH;UNTIL=20301231T000000Z",
};

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

Instant at(int y, unsigned m, unsigned d, int h = 0, int mi = 0) {
    return date_at_utc(year{y} / month{m} / day{d}, h, mi);
}

std::vector<CalendarEvent> make_series() {
    std::vector<CalendarEvent> out;
    for (int i = 0; i < kSeries; i++) {
        CalendarEvent e;
        e.uid = "series-" + std::to_string(i);
        size_t kind = static_cast<size_t>(i) % std::size(kRules);
        e.all_day = kind == 5 && i % 2 == 0;  // half the yearly ones are birthdays
        // Starts spread over four years before the window.
        e.start_utc = at(2022 + i % 4, 1 + static_cast<unsigned>(i % 12), 1 + static_cast<unsigned>(i % 28),
                         e.all_day ? 5 : 13 + i % 8, (i * 7) % 60);
        e.end_utc = e.start_utc + (e.all_day ? hours{24} : minutes{30 + i % 60});
        if (!e.all_day) e.timezone = "America/New_York";
        e.recurrence.rrule = kRules[kind];
        if (i % 3 == 0) e.recurrence.raw_properties.push_back("EXDATE:20261104T140000Z");
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 50;
    ::setenv("TZ", "America/New_York", 1);
    reload_local_zone();
    std::vector<CalendarEvent> series = make_series();
    const Instant from = at(2026, 11, 1, 4), to = at(2026, 12, 1, 5);
    std::vector<double> cpu;
    size_t occurrences = 0, cut = 0;
    for (int r = 0; r <= runs; r++) {
        double t0 = thread_cpu_ms();
        size_t n = 0;
        for (const auto& e : series) {
            Expansion x = expand_occurrences(e, from, to);
            n += x.occurrences.size();
            cut += x.cut;
        }
        // The first run also loads the zones.
        if (r > 0) cpu.push_back(thread_cpu_ms() - t0);
        occurrences = n;
    }
    std::sort(cpu.begin(), cpu.end());
    double median = cpu[cpu.size() / 2];
    std::printf("expanded %d series over November 2026: %zu occurrences, %zu cuts\n", kSeries, occurrences, cut);
    std::printf("median CPU %.2f ms, best %.2f ms, worst %.2f ms over %d runs\n", median, cpu.front(), cpu.back(),
                runs);
    std::printf("RESULT\texpand_month\t%.2f\t\tms\t%d series\n", median, kSeries);
    return 0;
}
