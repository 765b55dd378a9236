#pragma once
// The popup's widget tree. Every widget is created once, when the popup is
// built; the view refresh only changes texts, classes, values, sensitivity
// and visibility, and the agenda rows.
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/stack.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/switch.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "i18n/language.hpp"

namespace pellor {

// Object-data key of the date a day button shows.
inline constexpr const char* kDayDateKey = "date";

// Handlers the view refresh blocks while it writes values.
struct InputConnections {
    std::vector<sigc::connection> connections;
    void add(sigc::connection c) { connections.push_back(std::move(c)); }
    void block() {
        for (auto& c : connections) c.block();
    }
    void unblock() {
        for (auto& c : connections) c.unblock();
    }
};

struct EditorWidgets {
    Gtk::Box view;
    Gtk::Box header;
    Gtk::Button back;
    Gtk::Label title;
    Gtk::Label title_caption;
    Gtk::Entry title_entry;
    Gtk::Box date_row;
    Gtk::Label date_caption;
    Gtk::Label date_value;
    Gtk::Box start_row;
    Gtk::Label start_caption;
    Gtk::SpinButton start_hour;
    Gtk::Label start_separator;
    Gtk::SpinButton start_minute;
    Gtk::Box end_row;
    Gtk::Label end_caption;
    Gtk::SpinButton end_hour;
    Gtk::Label end_separator;
    Gtk::SpinButton end_minute;
    Gtk::CheckButton all_day;
    Gtk::Label location_caption;
    Gtk::Entry location_entry;
    Gtk::Label description_caption;
    Gtk::Entry description_entry;
    Gtk::Box reminder_row;
    Gtk::CheckButton reminder_check;
    Gtk::Label reminder_hours_unit;
    Gtk::SpinButton reminder_hours;
    Gtk::Label reminder_minutes_unit;
    Gtk::SpinButton reminder_minutes;
    Gtk::Label reminder_before;
    Gtk::Box repeat_row;
    Gtk::CheckButton repeat_check;
    Gtk::Label repeat_hours_unit;
    Gtk::SpinButton repeat_hours;
    Gtk::Label repeat_minutes_unit;
    Gtk::SpinButton repeat_minutes;
    Gtk::Box actions;
    Gtk::Button delete_button;
    Gtk::Box actions_spacer;
    Gtk::Button cancel;
    Gtk::Button save;
    InputConnections inputs;
};

struct SettingsWidgets {
    Gtk::ScrolledWindow scroll;
    Gtk::Box view;
    Gtk::Box header;
    Gtk::Button back;
    Gtk::Label title;
    Gtk::Label font_family_caption;
    Gtk::Entry font_family;
    Gtk::Label font_size_caption;
    Gtk::SpinButton font_size;
    Gtk::Label theme_caption;
    Glib::RefPtr<Gtk::StringList> theme_items;
    Gtk::DropDown theme;
    Gtk::Label language_caption;
    Glib::RefPtr<Gtk::StringList> language_items;
    Gtk::DropDown language;
    Gtk::Label week_start_caption;
    Glib::RefPtr<Gtk::StringList> week_start_items;
    Gtk::DropDown week_start;
    Gtk::Box events_row;
    Gtk::Label events_caption;
    Gtk::Box events_spacer;
    Gtk::Label experimental_badge;
    Gtk::Switch events_switch;
    Gtk::Box duration_row;
    Gtk::Label duration_caption;
    Gtk::SpinButton default_duration;
    Gtk::Box reminder_row;
    Gtk::Label reminder_caption;
    Gtk::SpinButton default_reminder;
    Gtk::Box sync_row;
    Gtk::Label sync_caption;
    Gtk::SpinButton sync_interval;
    Gtk::Label sync_unit;
    Gtk::Label terminal_heading;
    Gtk::Label terminal_command_caption;
    Gtk::Entry terminal_command;
    Gtk::Label terminal_args_caption;
    Gtk::Entry terminal_args;
    Gtk::Label editor_heading;
    Gtk::Label editor_command_caption;
    Gtk::Entry editor_command;
    Gtk::Label editor_args_caption;
    Gtk::Entry editor_args;
    Gtk::Button open_config;
    Gtk::Box actions;
    Gtk::Box actions_spacer;
    Gtk::Button cancel;
    Gtk::Button save;
    InputConnections inputs;
};

struct AppWidgets {
    std::array<Gtk::Button, 42> day_buttons;
    Gtk::Box root;
    Gtk::Stack stack;
    Gtk::Label month_title;
    Gtk::Separator agenda_separator;
    Gtk::Box agenda_header;
    Gtk::Label agenda_title;
    Gtk::Button add_event;
    Gtk::Button previous_year;
    Gtk::Button previous_month;
    Gtk::Button today;
    Gtk::Button next_month;
    Gtk::Button next_year;
    Gtk::Button settings;
    Gtk::ListBox agenda;
    Gtk::ScrolledWindow agenda_scroll;

    // Containers the refresh does not touch.
    Gtk::Box calendar_view;
    Gtk::Box calendar_header;
    Gtk::Grid grid;
    std::array<Gtk::Label, 7> weekday_labels;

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
