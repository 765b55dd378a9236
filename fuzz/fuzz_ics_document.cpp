// Arbitrary bytes as a calendar file. Whatever parses must also survive the
// round trip through the writer: the exported text parses again and gives
// the same events (times to the second, as the writer keeps them).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ical/export.hpp"
#include "ical/import.hpp"

using namespace pellor;

namespace {

const Instant kNow = date_at_utc(std::chrono::year{2026} / 1 / 1);

std::chrono::sys_seconds secs(Instant t) { return std::chrono::floor<std::chrono::seconds>(t); }

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto events = parse_ics_text(text, 1, kNow);
    if (!events) return 0;

    IcsStampSource stamps{[] { return kNow; }, [] { return std::string("alarm"); }};
    std::string exported = ics_from_events(*events, stamps);
    auto again = parse_ics_text(exported, 1, kNow);
    check(again.has_value());
    check(again->size() == events->size());
    for (size_t i = 0; i < events->size(); i++) {
        const CalendarEvent& a = (*events)[i];
        const CalendarEvent& b = (*again)[i];
        check(a.uid == b.uid);
        check(a.title == b.title);
        check(a.description == b.description);
        check(a.location == b.location);
        check(secs(a.start_utc) == secs(b.start_utc));
        check(secs(a.end_utc) == secs(b.end_utc));
        check(a.recurrence == b.recurrence);
        check(!b.all_day);
        check(b.reminders.empty());
    }
    return 0;
}
