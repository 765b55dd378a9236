/*
 * Matches a stored repeat rule to one of the editor's choices and back, and writes the entries
 * that name an occurrence. Times travel as seconds from 1970, in UTC or wall-clock time, with the
 * Zone argument giving the offset between the two. The entry builders go through occurrence_value
 * to basic_text, while shift_entry hands the values of a list to shift_value, which reads, moves
 * and rewrites them.
 */
#include "calendar/series_edit.hpp"

#include <cstdio>

#include "calendar/occurrences.hpp"
#include "calendar/rrule.hpp"
#include "support/text.hpp"

namespace pellor {

namespace {

using namespace std::chrono;

constexpr int64_t kDay = 86400;

// Plain division rounds towards zero, so -1 / 86400 would be day 0. Rounding down gives day -1,
// which leaves basic_text a time of day of 86399, within 0..86399.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// "YYYYMMDDTHHMMSS" of seconds counted from 1970 in no zone.
std::string basic_text(int64_t secs, bool with_time) {
    int64_t day = floor_div(secs, kDay), tod = secs - day * kDay;
    year_month_day d{sys_days{days{day}}};
    char buf[24];
    if (with_time)
        std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02d", static_cast<int>(d.year()),
                      static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), static_cast<int>(tod / 3600),
                      static_cast<int>(tod / 60 % 60), static_cast<int>(tod % 60));
    else
        std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                      static_cast<unsigned>(d.day()));
    return buf;
}

// Seconds counted from 1970 of "YYYYMMDDTHHMMSS", in no zone.
std::optional<int64_t> read_basic(std::string_view v) {
    // A date alone has 8 characters and fails here, which is how shift_entry comes to leave dates
    // as they are.
    if (v.size() != 15 || v[8] != 'T' || !all_digits(v.substr(0, 8)) || !all_digits(v.substr(9))) return std::nullopt;
    year_month_day d{year{digits_value(v.substr(0, 4))}, month{unsigned(digits_value(v.substr(4, 2)))},
                     day{unsigned(digits_value(v.substr(6, 2)))}};
    int h = digits_value(v.substr(9, 2)), m = digits_value(v.substr(11, 2)), s = digits_value(v.substr(13, 2));
    if (!d.ok() || h > 23 || m > 59 || s > 60) return std::nullopt;
    return sys_days{d}.time_since_epoch().count() * kDay + h * 3600 + m * 60 + s;
}

// A UTC value is moved on the zone's clock, so its local hour survives an offset change. Where the
// offset goes from +1 to +2 overnight, 20260328T080000Z is 09:00; a delta of 86400 gives 09:00 the
// next day, written 20260329T070000Z.
std::string shift_value(std::string_view v, int64_t delta, const Zone& zone) {
    if (v.size() == 16 && (v.back() == 'Z' || v.back() == 'z')) {
        auto utc = read_basic(v.substr(0, 15));
        if (!utc) return std::string(v);
        WallSeconds wall = *utc + zone.utc_offset(*utc) + delta;
        return basic_text(wall_to_utc(zone, wall), true) + "Z";
    }
    auto wall = read_basic(v);
    return wall ? basic_text(*wall + delta, true) : std::string(v);
}

}  // namespace

RepeatChoice repeat_choice_of(const Recurrence& recurrence) {
    if (!recurrence.rrule) return recurrence.raw_properties.empty() ? RepeatChoice::Never : RepeatChoice::Custom;
    auto rule = parse_rrule(*recurrence.rrule);
    if (!rule) return RepeatChoice::Custom;
    RecurrenceRule plain;
    plain.freq = rule->freq;
    // Compares against a rule with nothing but the frequency set, so INTERVAL=2 reads as Custom
    // while a written INTERVAL=1 equals the default and still matches.
    if (*rule != plain) return RepeatChoice::Custom;
    switch (rule->freq) {
        case Frequency::Daily: return RepeatChoice::Daily;
        case Frequency::Weekly: return RepeatChoice::Weekly;
        case Frequency::Monthly: return RepeatChoice::Monthly;
        case Frequency::Yearly: return RepeatChoice::Yearly;
        default: return RepeatChoice::Custom;
    }
}

std::optional<std::string> repeat_rule(RepeatChoice choice) {
    switch (choice) {
        case RepeatChoice::Daily: return "FREQ=DAILY";
        case RepeatChoice::Weekly: return "FREQ=WEEKLY";
        case RepeatChoice::Monthly: return "FREQ=MONTHLY";
        case RepeatChoice::Yearly: return "FREQ=YEARLY";
        case RepeatChoice::Never:
        case RepeatChoice::Custom: break;
    }
    return std::nullopt;
}

std::string occurrence_value(Instant recurrence_id, bool all_day, const Zone& series_zone) {
    int64_t secs = floor<seconds>(recurrence_id).time_since_epoch().count();
    // An all-day occurrence starts at local midnight, which can fall on another UTC date: at +1,
    // 20260309T230000Z must give 20260310.
    if (all_day) return basic_text(secs + series_zone.utc_offset(secs), false);
    return basic_text(secs, true) + "Z";
}

std::string exdate_entry(Instant recurrence_id, bool all_day, const Zone& series_zone) {
    return (all_day ? "EXDATE;VALUE=DATE:" : "EXDATE:") + occurrence_value(recurrence_id, all_day, series_zone);
}

std::string recurrence_id_entry_for(Instant recurrence_id, bool all_day, const Zone& series_zone) {
    return (all_day ? "RECURRENCE-ID;VALUE=DATE:" : "RECURRENCE-ID:") +
           occurrence_value(recurrence_id, all_day, series_zone);
}

std::string moved_instance_uid(std::string_view series_uid, std::string_view recurrence_id_entry) {
    std::string uid(series_uid);
    uid += kMovedInstanceKey;
    // Both entry forms end in a colon and the value; without a colon, npos + 1 is 0 and the whole
    // entry is used.
    uid += recurrence_id_entry.substr(recurrence_id_entry.rfind(':') + 1);
    return uid;
}

std::string shift_entry(std::string_view entry, int64_t wall_delta, const Zone& zone) {
    size_t colon = entry.find(':');
    // A zero delta returns early because rewriting could still change the text, such as a
    // lower-case z.
    if (colon == std::string_view::npos || wall_delta == 0) return std::string(entry);
    std::string out(entry.substr(0, colon + 1));
    std::string_view values = entry.substr(colon + 1);
    for (;;) {
        size_t comma = values.find(',');
        out += shift_value(values.substr(0, comma), wall_delta, zone);
        if (comma == std::string_view::npos) break;
        out += ',';
        values.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace pellor
