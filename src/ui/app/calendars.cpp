/*
 * Decides what the popup takes from the calendar records: which colours are fit for a style sheet,
 * which calendars a new event may go to and which are read-only. A colour passes css_color before
 * calendar_colors_css writes it into a rule, so text with a brace or semicolon, which could end
 * the rule early, never reaches the sheet.
 */
#include "ui/app/calendars.hpp"

#include <algorithm>
#include <cctype>

namespace pellor {

namespace {

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool hex_color(std::string_view t) {
    if (t.empty() || t[0] != '#') return false;
    std::string_view digits = t.substr(1);
    if (digits.size() != 3 && digits.size() != 6 && digits.size() != 8) return false;
    return std::all_of(digits.begin(), digits.end(), is_hex);
}

// rgb(1, 2, 3) or rgba(1, 2, 3, 0.5): digits, dots, percent signs, commas
// and spaces between the parentheses, three or four parts, none empty.
bool functional_color(std::string_view t) {
    size_t parts = 0;
    std::string_view inner;
    if (t.starts_with("rgba(")) {
        parts = 4;
        inner = t.substr(5);
    } else if (t.starts_with("rgb(")) {
        parts = 3;
        inner = t.substr(4);
    } else {
        return false;
    }
    if (!inner.ends_with(')')) return false;
    inner.remove_suffix(1);
    size_t found = 0;
    // Each pass checks the text up to the next comma; without one, substr takes the rest and the
    // loop ends. "1, 2, 3" makes three passes and found is 3, right for rgb( but one short for
    // rgba(. "1,,3" fails at the empty part, which has no digit.
    while (true) {
        size_t comma = inner.find(',');
        std::string_view part = inner.substr(0, comma);
        bool digit = false;
        for (char c : part) {
            if (std::isdigit(static_cast<unsigned char>(c))) {
                digit = true;
            } else if (c != '.' && c != '%' && c != ' ') {
                return false;
            }
        }
        if (!digit) return false;
        found++;
        if (comma == std::string_view::npos) break;
        inner.remove_prefix(comma + 1);
    }
    return found == parts;
}

}  // namespace

std::optional<std::string> css_color(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (hex_color(text) || functional_color(text)) return std::string(text);
    return std::nullopt;
}

const CalendarRecord* find_calendar(const std::vector<CalendarRecord>& calendars, int64_t id) {
    auto it = std::find_if(calendars.begin(), calendars.end(), [&](const CalendarRecord& c) { return c.id == id; });
    return it == calendars.end() ? nullptr : &*it;
}

std::optional<std::string> calendar_mark_color(const CalendarRecord& calendar) {
    // Local events stay unmarked even when their calendar has a colour.
    if (calendar.source == EventSource::Local || !calendar.color) return std::nullopt;
    return css_color(*calendar.color);
}

std::string calendar_mark_class(int64_t calendar_id) { return "calendar-mark-" + std::to_string(calendar_id); }

std::string calendar_colors_css(const std::vector<CalendarRecord>& calendars) {
    std::string css;
    for (const auto& c : calendars)
        if (auto color = calendar_mark_color(c))
            css += "." + calendar_mark_class(c.id) + " { background-color: " + *color + "; }\n";
    return css;
}

// Two passes put Local first wherever it stands in the list; only the first Local calendar is
// taken, and the CalDAV ones keep their order.
std::vector<CalendarRecord> calendar_choices(const std::vector<CalendarRecord>& calendars) {
    std::vector<CalendarRecord> out;
    for (const auto& c : calendars)
        if (c.source == EventSource::Local) {
            out.push_back(c);
            break;
        }
    bool any_caldav = false;
    for (const auto& c : calendars)
        if (c.source == EventSource::CalDav && c.enabled) {
            out.push_back(c);
            any_caldav = true;
        }
    // Local alone leaves nothing to choose, so the list is emptied.
    if (!any_caldav) out.clear();
    return out;
}

bool is_read_only_calendar(const CalendarRecord& calendar) { return calendar.source == EventSource::Ics; }

}  // namespace pellor
