/*
 * Exercises the configuration code end to end: loading layered TOML files, merging tables,
 * normalising values, saving, and converting to and from the settings form. Tests that touch the
 * disk create their own TempDir and take their paths from temp_paths, so files must be written
 * before load_config runs and nothing carries over between tests. The table-driven load and form
 * tests describe an expected result as an edit to a default AppConfig, so each row states just
 * what differs from the defaults. The save tests feed their output back through load_config to
 * show that both directions agree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "config/config.hpp"
#include "temp_dir.hpp"

namespace pellor {
namespace {

using test::read_text;
using test::TempDir;
using test::temp_paths;
using test::write_text;

// ---------------------------------------------------------------------------
// Layered load

enum class Expect { Ok, SerializationWithPath, SerializationNoPath, Io };

// One row of the load table. An empty optional means the file is not created at all, while an
// optional holding "" creates an empty file; the empty_user_file_keeps_system row depends on that
// difference.
struct LoadCase {
    const char* name;
    std::optional<std::string> system;    // system config.toml
    std::optional<std::string> settings;  // alternative system file
    std::optional<std::string> user;
    // The failure kind depends on the layer as well as the fault. Broken syntax names the file in
    // either layer, a wrong type or range names it for the system files, and the same fault in the
    // user file is reported without a path.
    Expect expect;
    // Rows that expect a failure pass nullptr here. That works because just the Ok branch calls
    // it, so a new Ok row must supply a callable even when nothing changes.
    std::function<void(AppConfig&)> change;  // applied to the defaults for Ok
    // Compared as text when the test picks the expected path. A value other than "system" or
    // "settings" falls through to the user file, so a misspelt word would check the wrong path.
    const char* error_path = "";             // "system", "settings" or "user" for SerializationWithPath
};

// Size limits are checked in two stages. A font_size of 0 or 255 fits the 8-bit field and is then
// clamped to 8 or 32, whereas 256, 300 and -1 do not fit and fail the load. The system file is
// checked even for keys the user file overrides: 256 there fails although the user asks for 12.
const LoadCase kLoadCases[] = {
    {"no_files", {}, {}, {}, Expect::Ok, [](AppConfig&) {}},
    {"system_font_size_clamped", "[appearance]\nfont_size = 40\n", {}, {}, Expect::Ok,
     [](AppConfig& c) { c.appearance.font_size = 32; }},
    {"font_size_zero_becomes_8", {}, {}, "[appearance]\nfont_size = 0\n", Expect::Ok,
     [](AppConfig& c) { c.appearance.font_size = 8; }},
    {"font_size_255_becomes_32", {}, {}, "[appearance]\nfont_size = 255\n", Expect::Ok,
     [](AppConfig& c) { c.appearance.font_size = 32; }},
    {"unknown_language", {}, {}, "[locale]\nlanguage = \"pt\"\n", Expect::Ok, [](AppConfig&) {}},
    {"known_language", {}, {}, "[locale]\nlanguage = \"pt-BR\"\n", Expect::Ok,
     [](AppConfig& c) { c.locale.language = "pt-BR"; }},
    {"week_start_case_sensitive", {}, {}, "[calendar]\nweek_start = \"Sunday\"\n", Expect::Ok, [](AppConfig&) {}},
    {"system_family_user_size", "[appearance]\nfont_family = \"Iosevka\"\nfont_size = 10\n", {},
     "[appearance]\nfont_size = 14\n", Expect::Ok,
     [](AppConfig& c) {
         // Tables merge key by key: the family survives from the system file because the user file
         // does not mention it, while the user's 14 replaces the system's 10.
         c.appearance.font_family = "Iosevka";
         c.appearance.font_size = 14;
     }},
    {"arrays_replaced_not_joined", "[editor]\ncommand = \"vim\"\nargs = [\"-n\", \"-R\"]\n", {},
     "[editor]\nargs = [\"-u\"]\n", Expect::Ok,
     [](AppConfig& c) {
         // Arrays are single values to the merge. The system's "-n" and "-R" vanish once the user
         // sets args, yet command from the same table stays.
         c.editor.command = "vim";
         c.editor.args = {"-u"};
     }},
    {"user_empty_array_clears", "[terminal]\nargs = [\"--hold\"]\n", {}, "[terminal]\nargs = []\n", Expect::Ok,
     [](AppConfig&) {}},
    {"empty_user_file_keeps_system",
     "[calendar]\nweek_start = \"sunday\"\nshow_events = true\nsync_interval_minutes = 5\n", {}, "", Expect::Ok,
     [](AppConfig& c) {
         // An empty user file is valid TOML with no keys, so it overrides nothing and the three
         // system values come through unchanged.
         c.calendar.week_start = "sunday";
         c.calendar.show_events = true;
         c.calendar.sync_interval_minutes = 5;
     }},
    {"only_config_toml_when_both", "[locale]\nlanguage = \"en-US\"\n", "this is not toml", {}, Expect::Ok,
     [](AppConfig& c) { c.locale.language = "en-US"; }},
    {"settings_toml_as_fallback", {}, "[locale]\nlanguage = \"pt-BR\"\n", {}, Expect::Ok,
     [](AppConfig& c) { c.locale.language = "pt-BR"; }},
    {"unknown_tables_and_keys_ignored", "[colors]\nfg = 1\n[appearance]\nshadow = true\n", {},
     "[extra]\nx = \"y\"\n[calendar]\nunknown = [1, 2]\n", Expect::Ok, [](AppConfig&) {}},
    {"negative_minutes_kept", {}, {},
     "[calendar]\ndefault_event_duration_minutes = -30\ndefault_reminder_minutes = -1\n", Expect::Ok,
     [](AppConfig& c) {
         // Loading leaves negative minutes as they are. The settings form conversion is stricter
         // and raises them to 0, so the two paths differ on purpose in these tests.
         c.calendar.default_event_duration_minutes = -30;
         c.calendar.default_reminder_minutes = -1;
     }},
    {"large_sync_interval", {}, {}, "[calendar]\nsync_interval_minutes = 9223372036854775807\n", Expect::Ok,
     [](AppConfig& c) { c.calendar.sync_interval_minutes = 9223372036854775807ULL; }},
    {"user_overrides_system_everywhere",
     "[appearance]\nfont_family = \"A\"\n[locale]\nlanguage = \"pt-BR\"\n[terminal]\ncommand = \"foot\"\n", {},
     "[appearance]\nfont_family = \"B\"\n[locale]\nlanguage = \"en-US\"\n[terminal]\ncommand = \"kitty\"\n", Expect::Ok,
     [](AppConfig& c) {
         // The same keys are set in both layers, so a merge applied in the wrong order would show
         // the system's "A", "pt-BR" and "foot" here.
         c.appearance.font_family = "B";
         c.locale.language = "en-US";
         c.terminal.command = "kitty";
     }},

    // Failures: either layer broken fails the whole load.
    {"user_section_not_a_table", {}, {}, "calendar = 3\n", Expect::SerializationNoPath, nullptr},
    {"user_font_size_out_of_range", "[appearance]\nfont_family = \"X\"\n", {}, "[appearance]\nfont_size = 300\n",
     Expect::SerializationNoPath, nullptr},
    {"user_font_size_negative", {}, {}, "[appearance]\nfont_size = -1\n", Expect::SerializationNoPath, nullptr},
    {"user_font_size_float", {}, {}, "[appearance]\nfont_size = 12.0\n", Expect::SerializationNoPath, nullptr},
    {"user_sync_negative", {}, {}, "[calendar]\nsync_interval_minutes = -1\n", Expect::SerializationNoPath,
     nullptr},
    {"user_bool_as_string", {}, {}, "[calendar]\nshow_events = \"yes\"\n", Expect::SerializationNoPath, nullptr},
    {"user_args_not_strings", {}, {}, "[editor]\nargs = [\"-n\", 2]\n", Expect::SerializationNoPath, nullptr},
    {"user_args_a_string", {}, {}, "[editor]\nargs = \"-n\"\n", Expect::SerializationNoPath, nullptr},
    {"user_command_integer", {}, {}, "[terminal]\ncommand = 1\n", Expect::SerializationNoPath, nullptr},
    {"user_malformed", "[appearance]\nfont_size = 10\n", {}, "[appearance\n", Expect::SerializationWithPath,
     nullptr, "user"},
    {"system_malformed", "font_size = = 3\n", {}, "[appearance]\nfont_size = 10\n",
     Expect::SerializationWithPath, nullptr, "system"},
    {"system_type_error", "[appearance]\nfont_size = \"big\"\n", {}, {}, Expect::SerializationWithPath, nullptr,
     "system"},
    {"system_out_of_range_even_if_user_overrides", "[appearance]\nfont_size = 256\n", {},
     "[appearance]\nfont_size = 12\n", Expect::SerializationWithPath, nullptr, "system"},
    {"settings_type_error", {}, "[locale]\nlanguage = 5\n", {}, Expect::SerializationWithPath, nullptr,
     "settings"},
    {"system_invalid_utf8", "[appearance]\nfont_family = \"\xff\"\n", {}, {}, Expect::Io, nullptr},
};

class LoadConfig : public ::testing::TestWithParam<LoadCase> {};

// Writes just the files the row provides, loads once, then checks the outcome according to the
// row's expected kind. ASSERT is used on the success state because reading the value or the error
// of the wrong state would make the later checks meaningless.
TEST_P(LoadConfig, LayersMergeAndNormalise) {
    const LoadCase& c = GetParam();
    TempDir dir;
    AppPaths paths = temp_paths(dir);
    // The system, settings and user files go to separate paths, so a row can have both system
    // files present. In that case config.toml wins, and the row with "this is not toml" in the
    // other file still loads.
    if (c.system) write_text(paths.system_config_file, *c.system);
    if (c.settings) write_text(paths.system_settings_file, *c.settings);
    if (c.user) write_text(paths.config_file, *c.user);

    auto loaded = load_config(paths);
    switch (c.expect) {
        case Expect::Ok: {
            ASSERT_TRUE(loaded) << loaded.error().display();
            // Comparing the whole struct also catches fields that changed by accident, not just
            // those the row is about.
            AppConfig expected;
            c.change(expected);
            EXPECT_EQ(*loaded, expected);
            // The loaded value must already be normalised, so a second pass must leave it
            // unchanged. Clamping 40 to 32 and then seeing 32 again is an example.
            EXPECT_EQ(normalize_config(*loaded), *loaded);
            break;
        }
        case Expect::SerializationWithPath: {
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error().kind(), ErrorKind::Serialization);
            std::string path = std::string(c.error_path) == "system"     ? paths.system_config_file.string()
                               : std::string(c.error_path) == "settings" ? paths.system_settings_file.string()
                                                                         : paths.config_file.string();
            // Giving rfind a start position of 0 lets it match at the very beginning alone, which
            // makes this a prefix test. The message must open with the path, a colon and a space.
            EXPECT_EQ(loaded.error().payload_text().rfind(path + ": ", 0), 0u) << loaded.error().display();
            // The 2 accounts for the colon and space after the path, so this requires at least one
            // character of actual explanation.
            EXPECT_GT(loaded.error().payload_text().size(), path.size() + 2);
            break;
        }
        case Expect::SerializationNoPath:
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error().kind(), ErrorKind::Serialization);
            // Searching for the temporary directory covers the user and both system paths at once,
            // whichever of them might have leaked into the text.
            EXPECT_EQ(loaded.error().payload_text().find(dir.path().string()), std::string::npos)
                << loaded.error().display();
            EXPECT_FALSE(loaded.error().payload_text().empty());
            break;
        case Expect::Io:
            ASSERT_FALSE(loaded);
            // The row behind this has a byte that is not valid UTF-8. It counts as a failure to
            // read the file, not as a TOML error, so it never reaches the Serialization kind.
            EXPECT_EQ(loaded.error().kind(), ErrorKind::Io) << loaded.error().display();
            break;
    }
}

// The row's name becomes part of the test's name. GoogleTest needs these to be unique and made of
// letters, digits and underscores, so new rows must follow that.
INSTANTIATE_TEST_SUITE_P(Cases, LoadConfig, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The settings file is a fallback for a config.toml that is absent, not for one that cannot be
// read. The valid settings file written here would make the load succeed if any read error
// triggered the fallback.
TEST(LoadConfigFiles, DirectoryAtSystemPathIsReadFailureNotFallback) {
    TempDir dir;
    AppPaths paths = temp_paths(dir);
    // Creates a directory with the config file's own name, so the path exists but reading it as a
    // file fails with EISDIR.
    std::filesystem::create_directories(paths.system_config_file);
    write_text(paths.system_settings_file, "[locale]\nlanguage = \"pt-BR\"\n");
    auto loaded = load_config(paths);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Io);
    EXPECT_EQ(loaded.error().os_code(), EISDIR);
}

TEST(LoadConfigFiles, DirectoryAtUserPathIsReadFailure) {
    TempDir dir;
    AppPaths paths = temp_paths(dir);
    // Same trick for the user layer: a missing user file is fine, but one that exists and cannot
    // be read must fail the load instead of yielding defaults.
    std::filesystem::create_directories(paths.config_file);
    auto loaded = load_config(paths);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Io);
}

TEST(LoadConfigFiles, ParseErrorNamesFileAndPosition) {
    TempDir dir;
    AppPaths paths = temp_paths(dir);
    write_text(paths.config_file, "[calendar]\nshow_events = tru\n");
    auto loaded = load_config(paths);
    ASSERT_FALSE(loaded);
    std::string text = loaded.error().display();
    // The displayed text is built in layers: the error kind's own prefix, then the path, then the
    // parser's message.
    EXPECT_EQ(text.rfind("serialization error: " + paths.config_file.string() + ": ", 0), 0u) << text;
    EXPECT_NE(text.find("line 2"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Merge

TEST(MergeTomlTables, RecursesIntoTablesAndReplacesEverythingElse) {
    // Together with the overlay this covers each pairing: a key in one side only, array over
    // array, table over scalar, scalar over table, and tables nested two levels deep.
    auto base = toml::parse(R"(
        keep = 1
        list = [1, 2]
        scalar_to_table = 3
        [nested]
        a = "base"
        b = "base"
        [nested.deep]
        x = 1
        [table_to_scalar]
        y = 1
    )");
    auto overlay = toml::parse(R"(
        list = [3]
        scalar_to_table = { z = 1 }
        table_to_scalar = "flat"
        added = true
        [nested]
        b = "overlay"
        [nested.deep]
        w = 2
    )");
    // The second argument wins. In nested, "a" is kept from the base and "b" comes from the
    // overlay, while nested.deep ends up with both x and w, showing that the recursion goes past
    // the first level.
    auto merged = merge_toml_tables(base, overlay);
    auto expected = toml::parse(R"(
        keep = 1
        list = [3]
        scalar_to_table = { z = 1 }
        table_to_scalar = "flat"
        added = true
        [nested]
        a = "base"
        b = "overlay"
        [nested.deep]
        x = 1
        w = 2
    )");
    EXPECT_EQ(merged, expected);
}

// ---------------------------------------------------------------------------
// Normalisation

TEST(NormalizeConfig, ClampsAndReplacesUnknownWords) {
    struct Case {
        uint8_t size_in, size_out;
        const char* lang_in;
        const char* lang_out;
        const char* week_in;
        const char* week_out;
    };
    // Sizes sit on and just outside the limits of 8 and 32. Words must match exactly: "en-us",
    // "pt_BR" and "sunday " with its trailing space are all unknown and turn into the defaults
    // "auto" and "monday".
    const Case cases[] = {
        {0, 8, "auto", "auto", "monday", "monday"},      {8, 8, "en-US", "en-US", "sunday", "sunday"},
        {9, 9, "pt-BR", "pt-BR", "Sunday", "monday"},    {32, 32, "en-us", "auto", "", "monday"},
        {33, 32, "", "auto", "sunday ", "monday"},       {255, 32, "pt_BR", "auto", "tuesday", "monday"},
    };
    for (const auto& c : cases) {
        AppConfig in;
        in.appearance.font_size = c.size_in;
        in.locale.language = c.lang_in;
        in.calendar.week_start = c.week_in;
        // Normalising leaves minutes and arguments alone, so the -7 here and the padded argument
        // below must come out as they went in.
        in.calendar.default_event_duration_minutes = -7;
        in.editor.args = {"  spaced  "};
        AppConfig out = normalize_config(in);
        // The cast makes a failure print the number, since uint8_t would otherwise be streamed as
        // a character.
        EXPECT_EQ(out.appearance.font_size, c.size_out) << int(c.size_in);
        EXPECT_EQ(out.locale.language, c.lang_out);
        EXPECT_EQ(out.calendar.week_start, c.week_out);
        EXPECT_EQ(out.calendar.default_event_duration_minutes, -7);
        EXPECT_EQ(out.editor.args, in.editor.args);
    }
}

// ---------------------------------------------------------------------------
// Save

TEST(SaveConfig, DefaultsTextLayout) {
    // The full text is fixed, including table order, key order and blank lines, so a new or
    // renamed setting needs an edit here too.
    const char* expected =
        "[appearance]\n"
        "font_family = \"monospace\"\n"
        "font_size = 12\n"
        "\n"
        "[locale]\n"
        "language = \"auto\"\n"
        "\n"
        "[calendar]\n"
        "week_start = \"monday\"\n"
        "show_events = false\n"
        "default_event_duration_minutes = 60\n"
        "default_reminder_minutes = 10\n"
        "sync_interval_minutes = 15\n"
        "\n"
        "[editor]\n"
        "command = \"\"\n"
        "args = []\n"
        "\n"
        "[terminal]\n"
        "command = \"\"\n"
        "args = []\n";
    EXPECT_EQ(config_to_toml(AppConfig{}), expected);

    TempDir dir;
    AppPaths paths = temp_paths(dir);
    // Confirms that the directory is missing beforehand, so the save that follows has to create it
    // itself.
    ASSERT_FALSE(std::filesystem::exists(paths.config_file.parent_path()));
    ASSERT_TRUE(save_config(AppConfig{}, paths));
    EXPECT_EQ(read_text(paths.config_file), expected);
}

TEST(SaveConfig, ListsAndEscapes) {
    AppConfig c;
    c.calendar.show_events = true;
    c.calendar.default_reminder_minutes = -3;
    // The inner quotes must be escaped in the output: say "hi" is written as say \"hi\", and the
    // single backslash in the terminal command is doubled.
    c.editor.args = {"-n", "say \"hi\""};
    c.terminal.command = "C:\\term";
    std::string text = config_to_toml(c);
    EXPECT_NE(text.find("show_events = true\n"), std::string::npos);
    EXPECT_NE(text.find("default_reminder_minutes = -3\n"), std::string::npos);
    EXPECT_NE(text.find("args = [\"-n\", \"say \\\"hi\\\"\"]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("command = \"C:\\\\term\"\n"), std::string::npos) << text;
}

TEST(SaveConfig, RoundTripThroughLoad) {
    AppConfig c;
    // Mixes non-ASCII text, quotes, a backslash, a tab, a newline and control characters. The
    // space after \x7f matters: a hex escape takes as many hex digits as follow, so the "e" of
    // "end" would otherwise be absorbed into it.
    c.appearance.font_family = "Fira Código \"Retina\" \\ tab\there\nline\x01\x1f\x7f end";
    // Size, language and week start are chosen from the accepted values, because load_config
    // normalises and an out-of-range value would not come back equal.
    c.appearance.font_size = 31;
    c.locale.language = "pt-BR";
    c.calendar.week_start = "sunday";
    c.calendar.show_events = true;
    // This and the sync interval below sit at the two ends of the signed 64-bit range, the largest
    // span that a TOML integer is sure to hold.
    c.calendar.default_event_duration_minutes = std::numeric_limits<int64_t>::min();
    c.calendar.default_reminder_minutes = 0;
    c.calendar.sync_interval_minutes = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    c.editor.command = "  vim ";
    // An empty string must survive as an element of its own, and single quotes must pass through
    // unchanged.
    c.editor.args = {"", "-c", "set nu", "'q'"};
    c.terminal.command = "foot";
    c.terminal.args = {"--app-id", "cfg"};

    TempDir dir;
    AppPaths paths = temp_paths(dir);
    ASSERT_TRUE(save_config(c, paths));
    auto loaded = load_config(paths);
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(*loaded, c);
}

TEST(SaveConfig, ReplacesWholeFileDroppingUnknownTables) {
    TempDir dir;
    AppPaths paths = temp_paths(dir);
    write_text(paths.config_file, "# my notes\n[extra]\nkey = 1\n[appearance]\nfont_size = 20\n");
    auto loaded = load_config(paths);
    ASSERT_TRUE(loaded);
    // Saving writes the struct's fields and does not edit the old text, so the comment and the
    // [extra] table are lost while font_size, which was loaded, is kept.
    ASSERT_TRUE(save_config(*loaded, paths));
    std::string text = read_text(paths.config_file);
    EXPECT_EQ(text, config_to_toml(*loaded));
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(text.find("notes"), std::string::npos);
    EXPECT_NE(text.find("font_size = 20\n"), std::string::npos);
    // Only the user file is written.
    EXPECT_FALSE(std::filesystem::exists(paths.system_config_file));
}

TEST(SaveConfig, Failures) {
    {
        // A file where the configuration directory should be.
        TempDir dir;
        AppPaths paths = temp_paths(dir);
        // Puts a regular file at the parent path, so the directory can be neither created nor
        // used.
        write_text(paths.config_file.parent_path(), "in the way");
        auto saved = save_config(AppConfig{}, paths);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
    }
    {
        // Beyond the TOML integer range: refused, the previous file stays.
        TempDir dir;
        AppPaths paths = temp_paths(dir);
        write_text(paths.config_file, "[calendar]\nsync_interval_minutes = 7\n");
        AppConfig c;
        // One more than the signed maximum, 9223372036854775808, fits the unsigned field but not a
        // TOML integer.
        c.calendar.sync_interval_minutes = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
        auto saved = save_config(c, paths);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), ErrorKind::Serialization);
        // Serialising has to succeed before the old file is touched, otherwise the earlier
        // settings would be gone after a refused save.
        EXPECT_EQ(read_text(paths.config_file), "[calendar]\nsync_interval_minutes = 7\n");
        // config_to_toml has no error to return, so an empty string is its sign of failure.
        // serialize_config reports the reason.
        EXPECT_EQ(config_to_toml(c), "");
    }
    {
        AppConfig c;
        // The byte 0xC3 opens a two-byte UTF-8 sequence that never continues, and one such
        // argument is enough to refuse the whole config.
        c.editor.args = {"ok", "bad\xc3"};
        auto text = serialize_config(c);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().kind(), ErrorKind::Serialization);
    }
}

// ---------------------------------------------------------------------------
// Settings form conversions

TEST(SettingsForm, FromConfig) {
    AppConfig c;
    c.appearance.font_family = " Iosevka ";
    c.appearance.font_size = 14;
    c.locale.language = "pt-BR";
    c.calendar.week_start = "sunday";
    c.calendar.show_events = false;
    c.calendar.default_event_duration_minutes = 45;
    c.calendar.default_reminder_minutes = -2;
    c.calendar.sync_interval_minutes = 30;
    c.editor.command = "vim";
    c.editor.args = {"-n", "a b"};
    c.terminal.command = "foot";

    // The theme and the show-events flag come from the arguments. The config says false and the
    // call says true, and the form must show true.
    SettingsForm f = settings_form_from_config(c, "nord", true);
    SettingsForm expected;
    expected.font_family = " Iosevka ";
    expected.font_size = 14;
    expected.theme = "nord";
    expected.language = "pt-BR";
    expected.week_start = "sunday";
    expected.show_events = true;
    expected.default_duration = 45;
    expected.default_reminder = -2;
    expected.sync_interval = 30;
    expected.editor_command = "vim";
    // Arguments are joined with single spaces, so the boundary inside "a b" is lost. Converting
    // this text back would give three arguments: "-n", "a" and "b".
    expected.editor_args = "-n a b";
    expected.terminal_command = "foot";
    expected.terminal_args = "";
    EXPECT_EQ(f, expected);
}

TEST(SettingsForm, ToConfig) {
    struct Case {
        const char* name;
        std::function<void(SettingsForm&)> form;
        std::function<void(AppConfig&)> config;
    };
    // A family made up of white space, including the wide space U+3000, falls back to the default,
    // but one with visible text keeps its outer spaces. Sizes are clamped as in loading, so 4
    // gives 8 and 4000 gives 32.
    const Case cases[] = {
        {"blank_family", [](SettingsForm& f) { f.font_family = " \t\u3000"; }, [](AppConfig&) {}},
        {"empty_family", [](SettingsForm& f) { f.font_family = ""; }, [](AppConfig&) {}},
        {"family_kept_untrimmed", [](SettingsForm& f) { f.font_family = "  Iosevka Term "; },
         [](AppConfig& c) { c.appearance.font_family = "  Iosevka Term "; }},
        {"size_low", [](SettingsForm& f) { f.font_size = 4; }, [](AppConfig& c) { c.appearance.font_size = 8; }},
        {"size_9", [](SettingsForm& f) { f.font_size = 9; }, [](AppConfig& c) { c.appearance.font_size = 9; }},
        {"size_high", [](SettingsForm& f) { f.font_size = 4000; },
         [](AppConfig& c) { c.appearance.font_size = 32; }},
        {"language_pt", [](SettingsForm& f) { f.language = "pt-BR"; },
         [](AppConfig& c) { c.locale.language = "pt-BR"; }},
        {"language_en", [](SettingsForm& f) { f.language = "en-US"; },
         [](AppConfig& c) { c.locale.language = "en-US"; }},
        {"language_other", [](SettingsForm& f) { f.language = "fr"; }, [](AppConfig&) {}},
        {"week_sunday", [](SettingsForm& f) { f.week_start = "sunday"; },
         [](AppConfig& c) { c.calendar.week_start = "sunday"; }},
        {"week_other", [](SettingsForm& f) { f.week_start = "Sunday"; }, [](AppConfig&) {}},
        {"show_events", [](SettingsForm& f) { f.show_events = true; },
         [](AppConfig& c) { c.calendar.show_events = true; }},
        {"negative_minutes", [](SettingsForm& f) {
             // Both values must rise to 0 on conversion; the default durations of 60 and 10 must
             // not come back in their place.
             f.default_duration = -5;
             f.default_reminder = -1;
         },
         [](AppConfig& c) {
             c.calendar.default_event_duration_minutes = 0;
             c.calendar.default_reminder_minutes = 0;
         }},
        {"positive_minutes", [](SettingsForm& f) {
             f.default_duration = 90;
             f.default_reminder = 0;
         },
         [](AppConfig& c) {
             c.calendar.default_event_duration_minutes = 90;
             c.calendar.default_reminder_minutes = 0;
         }},
        {"sync_zero", [](SettingsForm& f) { f.sync_interval = 0; },
         [](AppConfig& c) { c.calendar.sync_interval_minutes = 1; }},
        {"sync_unsigned", [](SettingsForm& f) { f.sync_interval = -1; },
         [](AppConfig& c) { c.calendar.sync_interval_minutes = UINT64_MAX; }},
        {"commands_unchanged", [](SettingsForm& f) {
             f.editor_command = " vim ";
             f.terminal_command = "";
         },
         [](AppConfig& c) { c.editor.command = " vim "; }},
        {"args_split", [](SettingsForm& f) {
             // Splitting treats runs of spaces, tabs and the no-break space U+00A0 as one
             // separator. Quotes have no special meaning, so "my term" in quotes becomes two
             // arguments that each keep one quote mark.
             f.editor_args = "  -n   -R\t\u00a0x  ";
             f.terminal_args = "--title \"my term\"";
         },
         [](AppConfig& c) {
             c.editor.args = {"-n", "-R", "x"};
             c.terminal.args = {"--title", "\"my", "term\""};
         }},
        {"args_blank", [](SettingsForm& f) {
             f.editor_args = "   ";
             f.terminal_args = "";
         },
         [](AppConfig&) {}},
    };
    for (const auto& c : cases) {
        // Each row starts from a fresh form built from the defaults, so an edit cannot affect the
        // next row. The theme has no counterpart in the expected config.
        SettingsForm form = settings_form_from_config(AppConfig{}, "ignored-theme", false);
        c.form(form);
        AppConfig expected;
        c.config(expected);
        EXPECT_EQ(config_from_settings_form(form), expected) << c.name;
    }
}

// Follows one form through conversion, saving and loading, to show that what the form conversion
// corrects is also accepted by the loader and comes back unchanged.
TEST(SettingsForm, SavedFormLoadsBack) {
    TempDir dir;
    AppPaths paths = temp_paths(dir);
    SettingsForm form = settings_form_from_config(AppConfig{}, "", false);
    form.font_family = "   ";
    form.sync_interval = 0;
    form.default_duration = -5;
    form.editor_args = "  -n   -R ";
    ASSERT_TRUE(save_config(config_from_settings_form(form), paths));
    auto loaded = load_config(paths);
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(loaded->appearance.font_family, "monospace");
    EXPECT_EQ(loaded->calendar.sync_interval_minutes, 1u);
    EXPECT_EQ(loaded->calendar.default_event_duration_minutes, 0);
    EXPECT_EQ(loaded->editor.args, (std::vector<std::string>{"-n", "-R"}));
}

}  // namespace
}  // namespace pellor
