#pragma once
// Every interface text of the popup, in both languages, in one table.
#include <cstddef>

#include "i18n/language.hpp"

namespace pellor {

enum class TextKey {
    // month view and header
    previous_year_tooltip,
    previous_month_tooltip,
    today_tooltip,
    next_month_tooltip,
    next_year_tooltip,
    settings_tooltip,
    add_event_button,
    past_date_tooltip,
    // agenda
    all_day_time,
    no_events,
    // the agenda command's lines
    agenda_all_day,
    // event editor
    new_event_title,
    edit_event_title,
    back_tooltip,
    title_label,
    date_label,
    start_time_label,
    end_time_label,
    all_day_check,
    location_label,
    description_label,
    reminder_check,
    hours_unit,
    minutes_unit,
    before_label,
    repeat_check,
    delete_button,
    cancel_button,
    save_button,
    save_failed,
    delete_failed,
    repeat_label,
    repeat_never,
    repeat_daily,
    repeat_weekly,
    repeat_monthly,
    repeat_yearly,
    repeat_custom,
    save_scope_question,
    delete_scope_question,
    this_occurrence_button,
    all_occurrences_button,
    calendar_label,
    subscription_note,
    // settings panel
    settings_title,
    font_family_label,
    font_size_label,
    theme_label,
    language_label,
    week_start_label,
    events_label,
    experimental_badge,
    experimental_tooltip,
    default_length_label,
    default_reminder_label,
    sync_every_label,
    editor_heading,
    terminal_heading,
    command_label,
    args_label,
    edit_config_button,
    // what screen readers say of controls whose visible text is a glyph or a number
    spoken_today,
    spoken_one_event,
    spoken_events,
    spoken_time_to,
    spoken_all_day,
    spoken_read_only,
};

struct TextRow {
    TextKey key;
    const char* name;
    const char* en_us;
    const char* pt_br;
};

inline constexpr std::size_t kTextCount = static_cast<std::size_t>(TextKey::spoken_read_only) + 1;

const char* tr(Language lang, TextKey key);
// The whole table, one row per key in key order.
const TextRow* text_table();

}  // namespace pellor
