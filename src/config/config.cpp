/*
 * Reads the settings from TOML files in two layers, writes them back, and converts them to and
 * from the settings form. load_config parses the system file into an AppConfig, turns that back
 * into a tree, lays the user's tree over it and reads the merged tree with the same checks.
 * Inside, problems travel as plain descriptions; the public functions wrap them in an AppError,
 * with the file's path where one file is to blame. Reader, tree builder and text writer each list
 * the sections and keys, so a new setting has to be added to all three.
 */
#include "config/config.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>

#include "support/text.hpp"

namespace pellor {

namespace {

// A reader's or writer's description of what went wrong, without any path.
using Described = std::expected<void, std::string>;

std::unexpected<std::string> problem(std::string description) { return std::unexpected(std::move(description)); }

// ---------------------------------------------------------------------------
// Reading: a TOML tree into AppConfig, defaults for what is missing.

const char* type_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table: return "a table";
        case toml::node_type::array: return "an array";
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a float";
        case toml::node_type::boolean: return "a boolean";
        case toml::node_type::date: return "a date";
        case toml::node_type::time: return "a time";
        case toml::node_type::date_time: return "a date-time";
        case toml::node_type::none: break;
    }
    return "nothing";
}

std::string position_text(const toml::source_position& at) {
    // An unset position adds nothing, so the message simply ends after what was found.
    if (!at) return {};
    return " at line " + std::to_string(at.line) + ", column " + std::to_string(at.column);
}

// Nodes parsed from a file know where they came from; built ones do not.
std::string position_of(const toml::node& node) { return position_text(node.source().begin); }

std::unexpected<std::string> wrong_type(const toml::node& node, const std::string& key, const char* expected) {
    return problem("invalid type for `" + key + "`: expected " + expected + ", found " + type_name(node) +
                   position_of(node));
}

// For a value of the right type but out of range, such as 300 for `appearance.font_size`, where
// the range is 0 to 255.
std::unexpected<std::string> wrong_value(const toml::node& node, const std::string& key, const char* expected,
                                         const std::string& found) {
    return problem("invalid value for `" + key + "`: expected " + expected + ", found " + found +
                   position_of(node));
}

// One section of the document: its table (or none) and its name for messages.
struct Section {
    // Null when the document lacks the section: get then finds no key, and every setting keeps its
    // default. Otherwise it points into the parsed document, which must outlive the Section.
    const toml::table* table;
    std::string name;

    const toml::node* get(const char* key) const { return table ? table->get(key) : nullptr; }
    std::string key_name(const char* key) const { return name + "." + key; }
};

// A missing section is fine, but a key of that name that is no table, as in `editor = 1`, is a
// problem.
std::expected<Section, std::string> section(const toml::table& root, const char* name) {
    const toml::node* node = root.get(name);
    if (!node) return Section{nullptr, name};
    if (!node->is_table()) return wrong_type(*node, name, "a table");
    return Section{node->as_table(), name};
}

// Like the other readers below, writes `out` only on success. A missing key is no problem and
// leaves the caller's default in place; a value of another type is refused, not converted.
Described read_string(const Section& s, const char* key, std::string& out) {
    const toml::node* node = s.get(key);
    if (!node) return {};
    const auto* v = node->as_string();
    if (!v) return wrong_type(*node, s.key_name(key), "a string");
    out = v->get();
    return {};
}

Described read_bool(const Section& s, const char* key, bool& out) {
    const toml::node* node = s.get(key);
    if (!node) return {};
    const auto* v = node->as_boolean();
    if (!v) return wrong_type(*node, s.key_name(key), "a boolean");
    out = v->get();
    return {};
}

// An integer within [min, max]; `expected` names the range for the message.
Described read_integer(const Section& s, const char* key, int64_t min, int64_t max, const char* expected,
                       int64_t& out) {
    const toml::node* node = s.get(key);
    if (!node) return {};
    const auto* v = node->as_integer();
    // A float is refused even when it is whole, such as 12.0.
    if (!v) return wrong_type(*node, s.key_name(key), expected);
    int64_t value = v->get();
    if (value < min || value > max) return wrong_value(*node, s.key_name(key), expected, std::to_string(value));
    out = value;
    return {};
}

Described read_string_list(const Section& s, const char* key, std::vector<std::string>& out) {
    const toml::node* node = s.get(key);
    if (!node) return {};
    const auto* array = node->as_array();
    if (!array) return wrong_type(*node, s.key_name(key), "an array of strings");
    // Gathered aside, so a bad element leaves `out` as it was. A list in the file replaces the
    // default list as a whole, and an empty array gives an empty list.
    std::vector<std::string> items;
    items.reserve(array->size());
    for (size_t i = 0; i < array->size(); i++) {
        const toml::node& element = *array->get(i);
        const auto* v = element.as_string();
        // The message names the element, counted from 0: the second argument of the editor is
        // `editor.args[1]`.
        if (!v) return wrong_type(element, s.key_name(key) + "[" + std::to_string(i) + "]", "a string");
        items.push_back(v->get());
    }
    out = std::move(items);
    return {};
}

// Runs each step in turn and stops at the first problem.
#define PELLOR_TRY(expr)                                       \
    do {                                                       \
        if (auto r_ = (expr); !r_) return std::unexpected(r_.error()); \
    } while (0)

// Starts from a default AppConfig and overwrites only what the tree holds. Sections and keys not
// asked for here are ignored, so a misspelt key goes unreported.
std::expected<AppConfig, std::string> config_from_table(const toml::table& root) {
    AppConfig c;
    constexpr int64_t i64_max = std::numeric_limits<int64_t>::max();
    constexpr int64_t i64_min = std::numeric_limits<int64_t>::min();

    auto appearance = section(root, "appearance");
    if (!appearance) return std::unexpected(appearance.error());
    PELLOR_TRY(read_string(*appearance, "font_family", c.appearance.font_family));
    // read_integer works on 64 bits, so the size takes a detour through a wider variable that
    // starts at the default. The range 0 to 255 makes the cast back exact; the narrower range of
    // usable sizes is left to normalize_config, so 40 is accepted here and becomes 32 there.
    int64_t font_size = c.appearance.font_size;
    PELLOR_TRY(read_integer(*appearance, "font_size", 0, 255, "an integer from 0 to 255", font_size));
    c.appearance.font_size = static_cast<uint8_t>(font_size);

    auto locale = section(root, "locale");
    if (!locale) return std::unexpected(locale.error());
    PELLOR_TRY(read_string(*locale, "language", c.locale.language));

    auto calendar = section(root, "calendar");
    if (!calendar) return std::unexpected(calendar.error());
    PELLOR_TRY(read_string(*calendar, "week_start", c.calendar.week_start));
    PELLOR_TRY(read_bool(*calendar, "show_events", c.calendar.show_events));
    // The full 64-bit range is allowed for both minute settings, negative values included.
    PELLOR_TRY(read_integer(*calendar, "default_event_duration_minutes", i64_min, i64_max, "an integer",
                            c.calendar.default_event_duration_minutes));
    PELLOR_TRY(read_integer(*calendar, "default_reminder_minutes", i64_min, i64_max, "an integer",
                            c.calendar.default_reminder_minutes));
    // The setting is unsigned but TOML integers are signed; the lower bound of 0 keeps the cast
    // back from turning a negative number into a huge one.
    int64_t sync = static_cast<int64_t>(c.calendar.sync_interval_minutes);
    PELLOR_TRY(read_integer(*calendar, "sync_interval_minutes", 0, i64_max, "a non-negative integer", sync));
    c.calendar.sync_interval_minutes = static_cast<uint64_t>(sync);

    auto editor = section(root, "editor");
    if (!editor) return std::unexpected(editor.error());
    PELLOR_TRY(read_string(*editor, "command", c.editor.command));
    PELLOR_TRY(read_string_list(*editor, "args", c.editor.args));

    auto terminal = section(root, "terminal");
    if (!terminal) return std::unexpected(terminal.error());
    PELLOR_TRY(read_string(*terminal, "command", c.terminal.command));
    PELLOR_TRY(read_string_list(*terminal, "args", c.terminal.args));
    return c;
}

#undef PELLOR_TRY

// The only place where a syntax error arrives as an exception; it becomes a description with its
// position, like the problems found by the readers.
std::expected<toml::table, std::string> parse_toml(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        return problem(std::string(e.description()) + position_text(e.source().begin));
    }
}

// ---------------------------------------------------------------------------
// Writing.

// Checks shared by the text writer and the tree builder.
Described check_writable(const AppConfig& c) {
    // TOML documents must be UTF-8, so other bytes are refused before any output is made.
    auto check_string = [](const std::string& s, const char* key) -> Described {
        if (!valid_utf8(s)) return problem(std::string("`") + key + "` is not valid UTF-8 text");
        return {};
    };
    auto check_list = [&](const std::vector<std::string>& list, const char* key) -> Described {
        for (const auto& s : list)
            if (auto r = check_string(s, key); !r) return r;
        return {};
    };
    // All the checks run before the loop starts; the first problem in this order is the one
    // returned. For a list the message names the key but not the element.
    for (auto r : {check_string(c.appearance.font_family, "appearance.font_family"),
                   check_string(c.locale.language, "locale.language"),
                   check_string(c.calendar.week_start, "calendar.week_start"),
                   check_string(c.editor.command, "editor.command"), check_list(c.editor.args, "editor.args"),
                   check_string(c.terminal.command, "terminal.command"),
                   check_list(c.terminal.args, "terminal.args")}) {
        if (!r) return r;
    }
    // TOML integers are signed 64-bit.
    if (c.calendar.sync_interval_minutes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return problem("`calendar.sync_interval_minutes` value " + std::to_string(c.calendar.sync_interval_minutes) +
                       " is out of range for a TOML integer");
    return {};
}

// A TOML basic string: quotes, backslashes and control characters escaped.
void append_quoted(std::string& out, std::string_view s) { out += quote_escaped(s, /*escape_delete=*/true); }

void append_string_key(std::string& out, const char* key, std::string_view value) {
    out += key;
    out += " = ";
    append_quoted(out, value);
    out += '\n';
}

// The arguments -e and vim give `args = ["-e", "vim"]`, and an empty list gives `args = []`, which
// reads back as an empty list.
void append_list_key(std::string& out, const char* key, const std::vector<std::string>& list) {
    out += key;
    out += " = [";
    for (size_t i = 0; i < list.size(); i++) {
        if (i) out += ", ";
        append_quoted(out, list[i]);
    }
    out += "]\n";
}

// A template, so that the signed minutes and the unsigned interval are each printed in their own
// type.
template <class Int>
void append_int_key(std::string& out, const char* key, Int value) {
    out += key;
    out += " = ";
    out += std::to_string(value);
    out += '\n';
}

toml::array to_array(const std::vector<std::string>& list) {
    toml::array a;
    for (const auto& s : list) a.push_back(s);
    return a;
}

// Every section and key present with its current value.
std::expected<toml::table, std::string> config_to_table(const AppConfig& c) {
    // Must come before the table is built: it turns away an interval too large for a signed
    // integer, which the cast below would make negative.
    if (auto r = check_writable(c); !r) return std::unexpected(r.error());
    // load_config reads the settings back from this tree once a user file exists, so a key left
    // out here would lose the system file's value and fall back to the default.
    return toml::table{
        {"appearance",
         toml::table{{"font_family", c.appearance.font_family},
                     {"font_size", static_cast<int64_t>(c.appearance.font_size)}}},
        {"locale", toml::table{{"language", c.locale.language}}},
        {"calendar",
         toml::table{{"week_start", c.calendar.week_start},
                     {"show_events", c.calendar.show_events},
                     {"default_event_duration_minutes", c.calendar.default_event_duration_minutes},
                     {"default_reminder_minutes", c.calendar.default_reminder_minutes},
                     {"sync_interval_minutes", static_cast<int64_t>(c.calendar.sync_interval_minutes)}}},
        {"editor", toml::table{{"command", c.editor.command}, {"args", to_array(c.editor.args)}}},
        {"terminal", toml::table{{"command", c.terminal.command}, {"args", to_array(c.terminal.args)}}},
    };
}

// ---------------------------------------------------------------------------
// Loading one layer.

// "Exists" means its metadata can be read: a directory there exists too, and
// then fails to read.
Result<std::string> read_layer(const fs::path& path) {
    auto text = read_file(path);
    if (!text) return fail(text.error());
    // Reported as a read error with EILSEQ, so text that is not UTF-8 never reaches the parser.
    if (!valid_utf8(*text)) return fail(AppError::io(EILSEQ));
    return text;
}

AppError layer_error(const fs::path& path, const std::string& description) {
    return AppError::serialization(path.string() + ": " + description);
}

}  // namespace

// Replaces values the program does not know instead of failing. Sizes end up from 8 to 32: 0
// becomes 8, 20 stays, 40 becomes 32. Language and week start must match exactly, so "pt-br"
// becomes "auto" and "Sunday" becomes "monday". The other settings pass through unchanged.
AppConfig normalize_config(AppConfig config) {
    auto& size = config.appearance.font_size;
    if (size < 9) size = 8;
    if (size > 32) size = 32;
    const auto& lang = config.locale.language;
    if (lang != "auto" && lang != "en-US" && lang != "pt-BR") config.locale.language = "auto";
    const auto& week = config.calendar.week_start;
    if (week != "monday" && week != "sunday") config.calendar.week_start = "monday";
    return config;
}

// Lays `overlay` over a copy of `base`; neither argument changes. With week_start "monday" and
// show_events true in the base's calendar table, an overlay that holds only show_events false
// gives "monday" and false.
toml::table merge_toml_tables(const toml::table& base, const toml::table& overlay) {
    toml::table merged = base;
    for (const auto& [key, value] : overlay) {
        const toml::node* existing = merged.get(key.str());
        // Only two tables are merged key by key. In every other case the overlay's value wins
        // whole: arrays are not joined, and a plain value put where a section belongs replaces it,
        // which config_from_table then reports as a wrong type.
        if (existing && existing->is_table() && value.is_table()) {
            toml::table sub = merge_toml_tables(*existing->as_table(), *value.as_table());
            merged.insert_or_assign(key, std::move(sub));
        } else {
            // visit hands over the value in its concrete type, and the const reference makes this
            // a copy, so the overlay stays intact.
            value.visit([&](const auto& v) { merged.insert_or_assign(key, v); });
        }
    }
    return merged;
}

Result<AppConfig> load_config(const AppPaths& paths) {
    AppConfig base;
    std::optional<fs::path> system_file;
    // At most one system file is read: the settings file counts only when the config file does not
    // exist. A config file that is there but broken is an error, not a reason to try the other.
    if (path_exists(paths.system_config_file))
        system_file = paths.system_config_file;
    else if (path_exists(paths.system_settings_file))
        system_file = paths.system_settings_file;
    if (system_file) {
        auto text = read_layer(*system_file);
        if (!text) return fail(text.error());
        auto tree = parse_toml(*text);
        if (!tree) return fail(layer_error(*system_file, tree.error()));
        auto config = config_from_table(*tree);
        if (!config) return fail(layer_error(*system_file, config.error()));
        // Normalized before the user's layer comes on top, so an unknown language in the system
        // file is already "auto" if the user sets none.
        base = normalize_config(std::move(*config));
    }

    // Without a user file the system's settings, or the plain defaults, are the result.
    if (!path_exists(paths.config_file)) return base;
    auto text = read_layer(paths.config_file);
    if (!text) return fail(text.error());
    auto user_tree = parse_toml(*text);
    if (!user_tree) return fail(layer_error(paths.config_file, user_tree.error()));

    // The layers are merged as trees because only a tree shows which keys the user wrote; in an
    // AppConfig, a key left out looks the same as one set to its default.
    auto base_tree = config_to_table(base);
    if (!base_tree) return fail(AppError::serialization(base_tree.error()));
    toml::table merged = merge_toml_tables(*base_tree, *user_tree);
    // The merged tree mixes both layers, so its problems name no file.
    auto config = config_from_table(merged);
    if (!config) return fail(AppError::serialization(config.error()));
    // Needed again, since the user's values have not been through it: a user's font size of 50
    // becomes 32 here.
    return normalize_config(std::move(*config));
}

// Writes every key, defaults included, in a fixed order. The checks come first, so the result is
// either the complete text or an error.
Result<std::string> serialize_config(const AppConfig& c) {
    if (auto r = check_writable(c); !r) return fail(AppError::serialization(r.error()));
    std::string out;
    out.reserve(512);
    out += "[appearance]\n";
    append_string_key(out, "font_family", c.appearance.font_family);
    // Widened so that the size is printed as a number from an ordinary integer type.
    append_int_key(out, "font_size", static_cast<unsigned>(c.appearance.font_size));
    out += "\n[locale]\n";
    append_string_key(out, "language", c.locale.language);
    out += "\n[calendar]\n";
    append_string_key(out, "week_start", c.calendar.week_start);
    out += "show_events = ";
    out += c.calendar.show_events ? "true\n" : "false\n";
    append_int_key(out, "default_event_duration_minutes", c.calendar.default_event_duration_minutes);
    append_int_key(out, "default_reminder_minutes", c.calendar.default_reminder_minutes);
    append_int_key(out, "sync_interval_minutes", c.calendar.sync_interval_minutes);
    out += "\n[editor]\n";
    append_string_key(out, "command", c.editor.command);
    append_list_key(out, "args", c.editor.args);
    out += "\n[terminal]\n";
    append_string_key(out, "command", c.terminal.command);
    append_list_key(out, "args", c.terminal.args);
    return out;
}

// Gives an empty text when the settings cannot be written; serialize_config tells the reason.
std::string config_to_toml(const AppConfig& config) { return serialize_config(config).value_or(std::string{}); }

Status save_config(const AppConfig& config, const AppPaths& paths) {
    // The text is made before the disk is touched, so settings that cannot be written leave the
    // existing file as it was.
    auto text = serialize_config(config);
    if (!text) return fail(text.error());
    // The directory may not exist yet when settings are saved for the first time.
    if (auto r = create_dir_all(paths.config_file.parent_path()); !r) return r;
    return write_file_atomic(paths.config_file, *text);
}

// The theme and show_events come from the caller; the value in config.calendar.show_events is not
// used.
SettingsForm settings_form_from_config(const AppConfig& config, std::string theme, bool show_events) {
    auto join = [](const std::vector<std::string>& list) {
        std::string out;
        for (size_t i = 0; i < list.size(); i++) {
            if (i) out += ' ';
            out += list[i];
        }
        return out;
    };
    SettingsForm form;
    form.font_family = config.appearance.font_family;
    form.font_size = config.appearance.font_size;
    form.theme = std::move(theme);
    form.language = config.locale.language;
    form.week_start = config.calendar.week_start;
    form.show_events = show_events;
    form.default_duration = config.calendar.default_event_duration_minutes;
    form.default_reminder = config.calendar.default_reminder_minutes;
    form.sync_interval = static_cast<int64_t>(config.calendar.sync_interval_minutes);
    form.editor_command = config.editor.command;
    form.editor_args = join(config.editor.args);
    form.terminal_command = config.terminal.command;
    form.terminal_args = join(config.terminal.args);
    return form;
}

// Builds on a default AppConfig, so a field the form leaves blank or fills with an unknown value
// can keep its default. The form is taken by value, which lets its strings be moved out.
AppConfig config_from_settings_form(SettingsForm form) {
    AppConfig c;
    // Trimming serves only the test for a blank name; the name itself is stored as typed.
    if (!trim_unicode(form.font_family).empty()) c.appearance.font_family = std::move(form.font_family);
    // The same limits as in normalize_config; clamping before the cast keeps a size such as 300
    // from wrapping around to 44.
    c.appearance.font_size = static_cast<uint8_t>(std::clamp<uint32_t>(form.font_size, 8, 32));
    // Any other choice, "auto" included, leaves the language at the default of AppConfig.
    if (form.language == "pt-BR" || form.language == "en-US") c.locale.language = form.language;
    c.calendar.week_start = form.week_start == "sunday" ? "sunday" : "monday";
    c.calendar.show_events = form.show_events;
    // Negative minutes become 0, here and for the reminder, though the file reader would accept
    // them.
    c.calendar.default_event_duration_minutes = std::max<int64_t>(form.default_duration, 0);
    c.calendar.default_reminder_minutes = std::max<int64_t>(form.default_reminder, 0);
    c.calendar.sync_interval_minutes = std::max<uint64_t>(static_cast<uint64_t>(form.sync_interval), 1);
    c.editor.command = std::move(form.editor_command);
    c.editor.args = split_unicode_whitespace(form.editor_args);
    c.terminal.command = std::move(form.terminal_command);
    c.terminal.args = split_unicode_whitespace(form.terminal_args);
    return c;
}

}  // namespace pellor
