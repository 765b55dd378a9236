#pragma once
// The configuration in force: built-in defaults, the system file, and the
// user's file merged over it key by key.
#include <cstdint>
#include <string>
#include <vector>

#include "config/toml_include.hpp"

#include "support/error.hpp"
#include "config/paths.hpp"

namespace pellor {

struct AppearanceConfig {
    std::string font_family = "monospace";
    uint8_t font_size = 12;
    bool operator==(const AppearanceConfig&) const = default;
};

struct LocaleConfig {
    std::string language = "auto";
    bool operator==(const LocaleConfig&) const = default;
};

struct CalendarConfig {
    std::string week_start = "monday";
    bool show_events = false;
    int64_t default_event_duration_minutes = 60;
    int64_t default_reminder_minutes = 10;
    uint64_t sync_interval_minutes = 15;
    bool operator==(const CalendarConfig&) const = default;
};

struct EditorConfig {
    std::string command;
    std::vector<std::string> args;
    bool operator==(const EditorConfig&) const = default;
};

struct TerminalConfig {
    std::string command;
    std::vector<std::string> args;
    bool operator==(const TerminalConfig&) const = default;
};

struct AppConfig {
    AppearanceConfig appearance;
    LocaleConfig locale;
    CalendarConfig calendar;
    EditorConfig editor;
    TerminalConfig terminal;
    bool operator==(const AppConfig&) const = default;
};

// The editable state of the settings panel.
struct SettingsForm {
    std::string font_family;
    uint32_t font_size = 12;
    std::string theme;
    std::string language;
    std::string week_start;
    bool show_events = false;
    int64_t default_duration = 60;
    int64_t default_reminder = 10;
    int64_t sync_interval = 15;
    std::string editor_command;
    std::string editor_args;
    std::string terminal_command;
    std::string terminal_args;
    bool operator==(const SettingsForm&) const = default;
};

Result<AppConfig> load_config(const AppPaths& paths);
AppConfig normalize_config(AppConfig config);
Status save_config(const AppConfig& config, const AppPaths& paths);
// The user file's text in its fixed table and key order.
std::string config_to_toml(const AppConfig& config);

// The same text, or a Serialization error when a value has no TOML form
// (invalid UTF-8 in a string, a sync interval beyond the TOML integer range).
// config_to_toml gives the empty string in those cases.
Result<std::string> serialize_config(const AppConfig& config);

// The overlay merged over the base: where both hold a table under the same
// key the tables are merged recursively; any other overlay value (arrays
// included) replaces the base's whole. Keys only in the base stay.
toml::table merge_toml_tables(const toml::table& base, const toml::table& overlay);

SettingsForm settings_form_from_config(const AppConfig& config, std::string theme, bool show_events);
AppConfig config_from_settings_form(SettingsForm form);

}  // namespace pellor
