#pragma once
// The event editor's form: a new form, a form from a stored event, and the
// save that turns a form into a stored event with its reminders.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "calendar/event.hpp"
#include "calendar/series_edit.hpp"
#include "calendar/time.hpp"
#include "config/config.hpp"
#include "support/error.hpp"

namespace pellor {

struct EditorForm {
    std::string title;
    std::string location;
    std::string description;
    std::optional<CalendarEvent> existing;
    Date date;
    uint32_t start_hour = 9;
    uint32_t start_minute = 0;
    uint32_t end_hour = 10;
    uint32_t end_minute = 0;
    uint32_t reminder_hours = 0;
    uint32_t reminder_minutes = 0;
    uint32_t repeat_hours = 2;
    uint32_t repeat_minutes = 0;
    bool all_day = false;
    bool reminder_enabled = true;
    bool repeat_all_day = false;
    RepeatChoice repeat = RepeatChoice::Never;
    // The occurrence of a repeating event the form was opened at (the start
    // its series gives it): the form shows that occurrence, and a save or a
    // delete asks whether it means that one or every one.
    std::optional<Instant> occurrence;
    // A new event's calendar as chosen; none is Local.
    std::optional<int64_t> calendar_id;
    // The stored event's calendar, named when it is not Local.
    std::string calendar_name;
    // A subscription's event: shown, never changed here.
    bool read_only = false;
    bool operator==(const EditorForm&) const = default;
};

// What a change to one occurrence of a repeating event applies to.
enum class EditScope { Occurrence, Series };

// 09:00 to 10:00 on the date, the configured default reminder, repeat 2 h.
EditorForm new_editor_form(Date date, const AppConfig& config);
EditorForm editor_form_from_event(const CalendarEvent& event, std::optional<Instant> occurrence = std::nullopt);

// Whether saving or deleting the form must first ask which occurrences it
// means. A moved instance is already that occurrence alone when saved.
bool save_asks_scope(const EditorForm& form);
bool delete_asks_scope(const EditorForm& form);

// The reminder rows the save stores for an event from `start` to `end`.
std::vector<ReminderRecord> editor_reminder_rows(const EditorForm& form, Instant start, Instant end, Instant now);

// Stores the form as a new or updated local event; `now` decides "today"
// (local date) and reminders already due. A form opened at an occurrence
// changes that occurrence alone (a moved instance in the series' calendar)
// or the whole series, which keeps its first date; without an occurrence
// the scope is the whole event.
Status save_editor_form(const std::filesystem::path& database_file, const AppConfig& config, EditorForm form,
                        Instant now, EditScope scope = EditScope::Series);

// Deletes what the form shows: one occurrence (an EXDATE on its series, and
// its moved instance if it has one), or the whole event with every moved
// instance of its series. A new form deletes nothing.
Status delete_editor_event(const std::filesystem::path& database_file, const EditorForm& form, EditScope scope);

}  // namespace pellor
