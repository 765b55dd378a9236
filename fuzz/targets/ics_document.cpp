// Arbitrary bytes as a calendar file. Whatever parses must also survive the
// round trip through the writer: the exported text parses again and gives
// the same events (times to the second, as the writer keeps them; all-day
// events as their local days, first and end; text without the control characters no
// content line may carry).
#include <cstdint>
#include <string_view>

#include "calendar/time.hpp"
#include "ical/export.hpp"
#include "ical/ics_text.hpp"
#include "ical/import.hpp"

#include "fuzz_targets.hpp"

namespace pellor::fuzz {

namespace {

const Instant kNow = date_at_utc(std::chrono::year{2026} / 1 / 1);

std::chrono::sys_seconds secs(Instant t) { return std::chrono::floor<std::chrono::seconds>(t); }

std::string written(const std::string& text) { return ical::unescape_text(ical::escape_text(text)); }
std::optional<std::string> written(const std::optional<std::string>& text) {
    return text ? std::optional<std::string>(written(*text)) : std::nullopt;
}

// Reminders far enough out that their seconds take more digits than a
// duration is read with do not come back.
bool readable_reminders(const CalendarEvent& e) {
    for (const auto& r : e.reminders)
        if (r.minutes_before > 1'000'000'000 || r.minutes_before < -1'000'000'000) return false;
    return true;
}

// The exclusive end of an all-day event as local days: the day after the
// last one it reaches into, at least the day after its first. The format
// holds no date after 9999-12-31, so an end past it comes back as that day.
Date day_after_last(const CalendarEvent& e) {
    Date first = local_date(e.start_utc);
    LocalDateTime end = to_local(e.end_utc);
    Date after = end.date;
    if (end.hour || end.minute || end.second) after = add_days(after, 1).value_or(after);
    if (std::chrono::sys_days{after} <= std::chrono::sys_days{first}) after = add_days(first, 1).value_or(first);
    constexpr Date last = std::chrono::year{9999} / 12 / 31;
    return std::chrono::sys_days{after} > std::chrono::sys_days{last} ? last : after;
}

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
        // A UID the file lacked was made on import and is written out: the
        // second reading finds that one, not a new one.
        PELLOR_FUZZ_CHECK(written(a.uid) == b.uid);
        PELLOR_FUZZ_CHECK(written(a.title) == b.title);
        PELLOR_FUZZ_CHECK(written(a.description) == b.description);
        PELLOR_FUZZ_CHECK(written(a.location) == b.location);
        PELLOR_FUZZ_CHECK(a.all_day == b.all_day);
        if (a.all_day) {
            PELLOR_FUZZ_CHECK(local_date(a.start_utc) == local_date(b.start_utc));
            PELLOR_FUZZ_CHECK(local_date(b.end_utc) == day_after_last(a));
        } else {
            PELLOR_FUZZ_CHECK(secs(a.start_utc) == secs(b.start_utc));
            PELLOR_FUZZ_CHECK(secs(a.end_utc) == secs(b.end_utc));
        }
        if (readable_reminders(a)) PELLOR_FUZZ_CHECK(a.reminders == b.reminders);
    }
    return 0;
}

}  // namespace pellor::fuzz
