#pragma once
// The events a displayed month and a selected day need, read from the store
// through an in-memory index of every event's span.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

#include "calendar/event.hpp"
#include "calendar/month.hpp"
#include "calendar/time.hpp"

namespace pellor {

struct VisibleEvents {
    // Single events whole; occurrences of repeating ones with what a list
    // shows (id, calendar, title, times, recurrence) and no more: the editor
    // reads the row it opens by id.
    std::vector<CalendarEvent> day_events;
    // One per entry of day_events: the start its series gives an occurrence
    // of a repeating event (its RECURRENCE-ID); none for a single event.
    std::vector<std::optional<Instant>> day_occurrences;
    DateSet event_days;
    // How many entries each of those days' own lists would have.
    std::unordered_map<Date, uint16_t, DateHash> event_counts;
    // Every calendar, read once per load: the day list colours and the
    // editor names events by their calendar.
    std::vector<CalendarRecord> calendars;
};

// Purges ended local events, then reads the events of the selected local
// day and marks every day of the month's grid whose own list would not be
// empty (each day of a multi-day event). Days are local days in the zone in
// force. Never fails: errors give empty results.
VisibleEvents load_visible_events(const std::filesystem::path& database_file, Date selected, Date month);
// The same at a given current time (the purge's reference).
VisibleEvents load_visible_events(const std::filesystem::path& database_file, Date selected, Date month, Instant now);

// Builds the in-memory index the loads above keep, ahead of the next load;
// safe on another thread (a load meanwhile waits for it).
void warm_visible_events(const std::filesystem::path& database_file);

// The popup's own writes: the mark is taken just before the write (none
// when the file cannot be read), and the row id given after it, so that
// the next load takes in that row alone when no other write came between.
std::optional<uint32_t> visible_events_write_mark(const std::filesystem::path& database_file);
void visible_events_row_written(const std::filesystem::path& database_file, std::optional<uint32_t> mark, int64_t id);

// A load done ahead of time, for the day it was done for.
struct PreloadedEvents {
    Date selected;
    Date month;
    VisibleEvents events;
};
// Today's day and month, loaded now.
PreloadedEvents preload_today(const std::filesystem::path& database_file);

}  // namespace pellor
