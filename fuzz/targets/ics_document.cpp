// Arbitrary bytes as a calendar file. Whatever parses must also survive the
// round trip through the writer: the exported text parses again and gives
// the same events (times to the second, as the writer keeps them).
#include <cstdint>
#include <string_view>

#include "ical/export.hpp"
#include "ical/import.hpp"

#include "fuzz_targets.hpp"

namespace pellor::fuzz {

namespace {

const Instant kNow = date_at_utc(std::chrono::year{2026} / 1 / 1);

std::chrono::sys_seconds secs(Instant t) { return std::chrono::floor<std::chrono::seconds>(t); }

}  // namespace

int fuzz_ics_document(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto events = parse_ics_text(text, 1, kNow);
    if (!events) return 0;

    IcsStampSource stamps{[] { return kNow; }, [] { return std::string("alarm"); }};
    std::string exported = ics_from_events(*events, stamps);
    auto again = parse_ics_text(exported, 1, kNow);
    PELLOR_FUZZ_CHECK(again.has_value());
    PELLOR_FUZZ_CHECK(again->size() == events->size());
    for (size_t i = 0; i < events->size(); i++) {
        const CalendarEvent& a = (*events)[i];
        const CalendarEvent& b = (*again)[i];
        PELLOR_FUZZ_CHECK(a.uid == b.uid);
        PELLOR_FUZZ_CHECK(a.title == b.title);
        PELLOR_FUZZ_CHECK(a.description == b.description);
        PELLOR_FUZZ_CHECK(a.location == b.location);
        PELLOR_FUZZ_CHECK(secs(a.start_utc) == secs(b.start_utc));
        PELLOR_FUZZ_CHECK(secs(a.end_utc) == secs(b.end_utc));
        PELLOR_FUZZ_CHECK(a.recurrence == b.recurrence);
        PELLOR_FUZZ_CHECK(!b.all_day);
        PELLOR_FUZZ_CHECK(b.reminders.empty());
    }
    return 0;
}

}  // namespace pellor::fuzz
