// Fills a calendar database with generated events: `seed_events DB COUNT`.
// Events are spread over four years around today, a third with reminders.
#include <cstdio>
#include <cstdlib>

#include "storage/database.hpp"

using namespace pellor;
using namespace std::chrono;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: seed_events DB COUNT\n");
        return 2;
    }
    // Text that is no number gives 0, so the loop is skipped and an empty batch is committed.
    int count = std::atoi(argv[2]);
    auto store = EventStore::open(argv[1]);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().display().c_str());
        return 1;
    }
    auto tx = store->begin_batch();
    // Midnight UTC, 730 days back, so the four-year span has today near its middle.
    Instant origin = floor<days>(now_utc()) - days(365 * 2);
    for (int i = 0; i < count; i++) {
        // Four years are 2,102,400 minutes, and the whole-number step is that over COUNT: 1000
        // events lie 2102 minutes apart. Above 2,102,400 events the step is 0 and all share one
        // start. The 64-bit product keeps large indexes from overflowing.
        Instant start = origin + minutes(static_cast<long long>(i) * (4LL * 365 * 24 * 60 / count));
        auto e = CalendarEvent::create(1, "Event " + std::to_string(i), start);
        e.source = i % 2 ? EventSource::Ics : EventSource::Local;
        // Indexes divisible by 3 keep the reminders that create() gave them.
        if (i % 3) e.reminders.clear();
        if (i % 7 == 0) e.recurrence.rrule = "FREQ=WEEKLY";
        if (auto r = store->upsert_event(e); !r) {
            std::fprintf(stderr, "%s\n", r.error().display().c_str());
            return 1;
        }
    }
    if (auto r = tx->commit(); !r) return 1;
    return 0;
}
