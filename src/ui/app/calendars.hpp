#pragma once
// What the popup shows of the calendars besides Local: their colours in the
// day list, their names in the editor, and the choice of calendar for a new
// event.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/event.hpp"

namespace pellor {

// The colour as CSS may take it: #RGB, #RRGGBB, #RRGGBBAA, rgb() or rgba()
// with numbers only; anything else (it comes from a server) gives none.
std::optional<std::string> css_color(std::string_view text);

// The calendar with that id, if listed.
const CalendarRecord* find_calendar(const std::vector<CalendarRecord>& calendars, int64_t id);

// Whether the day list marks events of the calendar with a colour: any
// calendar but Local, when its colour is usable.
std::optional<std::string> calendar_mark_color(const CalendarRecord& calendar);

// The style sheet giving each marked calendar's rows their colour, keyed by
// the class calendar_mark_class() names; empty when no calendar is marked.
std::string calendar_colors_css(const std::vector<CalendarRecord>& calendars);
std::string calendar_mark_class(int64_t calendar_id);

// The calendars a new event may go to: Local first, then every enabled
// CalDAV calendar; empty when there is no CalDAV calendar to choose.
std::vector<CalendarRecord> calendar_choices(const std::vector<CalendarRecord>& calendars);

// A subscription's events are read-only here: the feed overwrites them.
bool is_read_only_calendar(const CalendarRecord& calendar);

}  // namespace pellor
