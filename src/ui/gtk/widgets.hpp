#pragma once
// The popup's widget tree. Every widget is created once, when the popup is
// built; the view refresh only changes texts, classes, values, sensitivity
// and visibility, and the agenda rows.
#include "ui/gtk/gtk_handles.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "i18n/language.hpp"

namespace pellor {

// The settings button's themed icon.
inline constexpr const char* kSettingsIconName = "preferences-system-symbolic";

// Object-data key of the date a day button shows.
inline constexpr const char* kDayDateKey = "date";

// Handlers the view refresh blocks while it writes values.
struct InputConnections {
    std::vector<gtk::Connection> connections;
    void add(gtk::Connection c) { connections.push_back(std::move(c)); }
    void block() {
        for (auto& c : connections) c.block();
    }
    void unblock() {
        for (auto& c : connections) c.unblock();
    }
};

struct EditorWidgets {
    gtk::Box view;
    gtk::Box header;
    gtk::Button back;
    gtk::Label title;
    gtk::Label title_caption;
    gtk::Entry title_entry;
    gtk::Box date_row;
    gtk::Label date_caption;
    gtk::Label date_value;
    // Shown only when there are calendars besides Local: the stored event's
    // calendar by name, or the choice of calendar for a new one.
    gtk::Box calendar_row;
    gtk::Label calendar_caption;
    gtk::Label calendar_name;
    gtk::Ref<GtkStringList> calendar_items;
    gtk::DropDown calendar_choice;
    std::vector<int64_t> calendar_ids;  // per item of calendar_choice
    gtk::Label read_only_note;
    gtk::Box start_row;
    gtk::Label start_caption;
    gtk::SpinButton start_hour;
    gtk::Label start_separator;
    gtk::SpinButton start_minute;
    gtk::Box end_row;
    gtk::Label end_caption;
    gtk::SpinButton end_hour;
    gtk::Label end_separator;
    gtk::SpinButton end_minute;
    gtk::CheckButton all_day;
    gtk::Box recurrence_row;
    gtk::Label recurrence_caption;
    gtk::Ref<GtkStringList> recurrence_items;  // in the language, rewritten by the refresh
    gtk::DropDown recurrence;
    gtk::Label location_caption;
    gtk::Entry location_entry;
    gtk::Label description_caption;
    gtk::Entry description_entry;
    gtk::Box reminder_row;
    gtk::CheckButton reminder_check;
    gtk::Label reminder_hours_unit;
    gtk::SpinButton reminder_hours;
    gtk::Label reminder_minutes_unit;
    gtk::SpinButton reminder_minutes;
    gtk::Label reminder_before;
    gtk::Box repeat_row;
    gtk::CheckButton repeat_check;
    gtk::Label repeat_hours_unit;
    gtk::SpinButton repeat_hours;
    gtk::Label repeat_minutes_unit;
    gtk::SpinButton repeat_minutes;
    gtk::Label error_line;
    gtk::Box scope_row;
    gtk::Label scope_question;
    gtk::Button this_occurrence;
    gtk::Button all_occurrences;
    gtk::Box actions;
    gtk::Button delete_button;
    gtk::Box actions_spacer;
    gtk::Button cancel;
    gtk::Button save;
    InputConnections inputs;
};

struct SettingsWidgets {
    gtk::ScrolledWindow scroll;
    gtk::Box view;
    gtk::Box header;
    gtk::Button back;
    gtk::Label title;
    gtk::Label font_family_caption;
    gtk::Entry font_family;
    gtk::Label font_size_caption;
    gtk::SpinButton font_size;
    gtk::Label theme_caption;
    gtk::Ref<GtkStringList> theme_items;
    gtk::DropDown theme;
    gtk::Label language_caption;
    gtk::Ref<GtkStringList> language_items;
    gtk::DropDown language;
    gtk::Label week_start_caption;
    gtk::Ref<GtkStringList> week_start_items;
    gtk::DropDown week_start;
    gtk::Box events_row;
    gtk::Label events_caption;
    gtk::Box events_spacer;
    gtk::Label experimental_badge;
    gtk::Switch events_switch;
    gtk::Box duration_row;
    gtk::Label duration_caption;
    gtk::SpinButton default_duration;
    gtk::Box reminder_row;
    gtk::Label reminder_caption;
    gtk::SpinButton default_reminder;
    gtk::Box sync_row;
    gtk::Label sync_caption;
    gtk::SpinButton sync_interval;
    gtk::Label sync_unit;
    gtk::Label terminal_heading;
    gtk::Label terminal_command_caption;
    gtk::Entry terminal_command;
    gtk::Label terminal_args_caption;
    gtk::Entry terminal_args;
    gtk::Label editor_heading;
    gtk::Label editor_command_caption;
    gtk::Entry editor_command;
    gtk::Label editor_args_caption;
    gtk::Entry editor_args;
    gtk::Button open_config;
    gtk::Box actions;
    gtk::Box actions_spacer;
    gtk::Button cancel;
    gtk::Button save;
    InputConnections inputs;
};

struct AppWidgets {
    std::array<gtk::Button, 42> day_buttons;
    gtk::Box root;
    gtk::Stack stack;
    gtk::Label month_title;
    gtk::Separator agenda_separator;
    gtk::Box agenda_header;
    gtk::Label agenda_title;
    gtk::Button add_event;
    gtk::Button previous_year;
    gtk::Button previous_month;
    gtk::Button today;
    gtk::Button next_month;
    gtk::Button next_year;
    gtk::Button settings;  // its icon: kSettingsIconName
    gtk::ListBox agenda;
    gtk::ScrolledWindow agenda_scroll;

    // Containers the refresh does not touch.
    gtk::Box calendar_view;
    gtk::Box calendar_header;
    gtk::Grid grid;
    std::array<gtk::Label, 7> weekday_labels;

    // The editor and settings pages are built on first use: most openings
    // of the popup are a glance at the month and never show them. Each is
    // built in the language the tree was built in, then handed to its
    // wiring hook once.
    EditorWidgets& editor();
    SettingsWidgets& settings_page();
    bool editor_built() const { return editor_ != nullptr; }
    bool settings_built() const { return settings_ != nullptr; }
    std::function<void(EditorWidgets&)> wire_editor;
    std::function<void(SettingsWidgets&)> wire_settings;
    Language language = Language::EnUs;
    std::vector<std::string> themes;

private:
    std::unique_ptr<EditorWidgets> editor_;
    std::unique_ptr<SettingsWidgets> settings_;
};

// Builds the tree into `w`: the fixed texts and tooltips in `language`,
// the weekday header in the order of `week_start`; `themes` are kept for
// the settings drop-down.
void build_widget_tree(AppWidgets& w, Language language, std::string_view week_start,
                       const std::vector<std::string>& themes);

}  // namespace pellor
