/*
 * Checks how theme files on disk become a list of names, an active theme, an ordered set of style
 * sheets, a style plan and change stamps. The fixture's tests write files under a temporary
 * directory described by one AppPaths value, then call the code with those paths, so a file
 * written later is seen by the next call. The expected font rule is built by one helper, and its
 * text must match the program's byte for byte. The last test adds a second directory, the shipped
 * one, and shows when it serves and when the system directory replaces it.
 */
#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "config/theme.hpp"

using namespace pellor;
using pellor::test::TempDir;
using pellor::test::write_text;

namespace {

// Pastes its arguments in as they are, with no escaping and no range check. Callers pass the
// family and size they expect after cleaning, such as "Fira Code" and 32, not the raw input.
std::string rule_for(const std::string& family, unsigned size) {
    return ".pellor-calendar, .event-editor { font-family: \"" + family + "\", monospace; font-size: " +
           std::to_string(size) +
           "px; }\nwindow.pellor-calendar-window, .pellor-calendar-window { background-color: transparent; "
           "background-image: none; box-shadow: none; }";
}

class ThemeTest : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir, so dir must stay declared above it: members are initialised in order of
    // declaration.
    AppPaths paths = pellor::test::temp_paths(dir);
    void theme(const std::string& name) { write_text(paths.system_themes_dir / (name + ".css"), "/* */"); }
};

}  // namespace

TEST_F(ThemeTest, ListsCssFilesInByteOrder) {
    EXPECT_TRUE(list_themes(paths).empty());  // no directory at all
    // Three names that look close are still left out: x.CSS has the suffix in the wrong case, .css
    // has nothing before the suffix, and \xff is not valid UTF-8. From a.b.css only the last
    // suffix is cut off.
    for (const char* f : {"dark.css", "Light.css", "notes.txt", "x.CSS", ".css", "a.b.css", "\xff.css"})
        write_text(paths.system_themes_dir / f, "");
    // Upper case sorts first because bytes are compared: L is 0x4C, a is 0x61 and d is 0x64.
    EXPECT_EQ(list_themes(paths), (std::vector<std::string>{"Light", "a.b", "dark"}));
}

// The stored name is trimmed, then has to equal a listed theme exactly. "  dark \n" gives dark,
// while "Dark" gives no theme, since case counts.
TEST_F(ThemeTest, ActiveThemeMustNameAListedTheme) {
    theme("dark");
    struct Case {
        std::optional<std::string> file;
        std::optional<std::string> expected;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"  dark \n", "dark"},
        {"dark", "dark"},
        {"Dark\n", std::nullopt},
        {"light\n", std::nullopt},
        {" \n\t", std::nullopt},
        {"dark\xff\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // Without this the case that has no file would read the one left by an earlier case.
        std::filesystem::remove(paths.active_theme_file);
        if (c.file) write_text(paths.active_theme_file, *c.file);
        EXPECT_EQ(active_theme(paths), c.expected) << c.file.value_or("(no file)");
    }
    // A name whose file has disappeared is ignored.
    write_text(paths.active_theme_file, "dark\n");
    std::filesystem::remove(paths.system_themes_dir / "dark.css");
    EXPECT_EQ(active_theme(paths), std::nullopt);
}

TEST_F(ThemeTest, SetActiveThemeWritesTheNameAndCreatesDirectories) {
    theme("solar");
    ASSERT_FALSE(std::filesystem::exists(paths.active_theme_file.parent_path()));
    ASSERT_TRUE(set_active_theme(paths, "solar"));
    EXPECT_EQ(pellor::test::read_text(paths.active_theme_file), "solar\n");
    EXPECT_EQ(active_theme(paths), "solar");

    // The parent is a file: an Io error.
    std::filesystem::remove_all(paths.active_theme_file.parent_path());
    // An ordinary file now sits where the directory has to be, so the directory cannot be created.
    write_text(paths.active_theme_file.parent_path(), "not a directory");
    auto r = set_active_theme(paths, "solar");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

// A fixed place whose file is absent still uses up its number, so 600 and 601 stay reserved when
// only the cache exists and it gets 602. The active theme takes a place only when there is one:
// with dark active it takes 602 and moves the cache to 603.
TEST_F(ThemeTest, SheetPrioritiesCountSkippedPositions) {
    EXPECT_TRUE(style_sheets(paths).empty());

    write_text(paths.theme_cache_file, "");
    EXPECT_EQ(style_sheets(paths), (std::vector<StyleSheet>{{paths.theme_cache_file, 602}}));

    write_text(paths.system_style_file, "");
    theme("dark");
    write_text(paths.active_theme_file, "dark\n");
    EXPECT_EQ(style_sheets(paths), (std::vector<StyleSheet>{{paths.system_style_file, 600},
                                                            {paths.system_themes_dir / "dark.css", 602},
                                                            {paths.theme_cache_file, 603}}));

    write_text(paths.system_theme_file, "");
    auto all = style_sheets(paths);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1], (StyleSheet{paths.system_theme_file, 601}));
}

// Quotes, backslashes and line breaks are dropped, since inside a quoted CSS string they would end
// it or start an escape. The size is held to 8 to 32, both ends included: 4 gives 8 and 40 gives
// 32.
TEST(GeneratedRule, FamilyIsCleanedAndSizeClamped) {
    struct Case {
        std::string family;
        unsigned size;
        std::string clean_family;
        unsigned clean_size;
    } cases[] = {
        {"monospace", 12, "monospace", 12},
        {"Fira \"Code\"", 12, "Fira Code", 12},
        {"a\\b\nc\rd", 12, "abcd", 12},
        {"x", 4, "x", 8},
        {"x", 40, "x", 32},
        {"x", 0, "x", 8},
        {"x", 32, "x", 32},
        {"x", 8, "x", 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(generated_style_rule(c.family, c.size), rule_for(c.clean_family, c.clean_size));
}

TEST_F(ThemeTest, PlanReadsTheConfigurationAfresh) {
    StylePlan plan = plan_style(paths);
    EXPECT_TRUE(plan.sheets.empty());
    EXPECT_EQ(plan.rule, rule_for("monospace", 12));
    // Higher than the priorities of the sheets expected above, which run from 600 to 603.
    EXPECT_EQ(plan.rule_priority, 610);

    // Two layers of escaping: the file holds \"Term\", the parser turns that into "Term" with its
    // quotes, and the cleaning then drops them.
    write_text(paths.config_file, "[appearance]\nfont_family = \"Iosevka \\\"Term\\\"\"\nfont_size = 40\n");
    EXPECT_EQ(plan_style(paths).rule, rule_for("Iosevka Term", 32));

    // A broken file gives the built-in font.
    write_text(paths.config_file, "[appearance\nfont_size = ");
    EXPECT_EQ(plan_style(paths).rule, rule_for("monospace", 12));
}

TEST_F(ThemeTest, StampsFollowTheWatchedFiles) {
    EXPECT_EQ(read_theme_stamps(paths), ThemeStamps{});
    write_text(paths.theme_cache_file, "window {}");
    ThemeStamps s = read_theme_stamps(paths);
    EXPECT_EQ(s.theme_cache.size, 9u);
    EXPECT_GT(s.theme_cache.mtime_ns, 0);
    EXPECT_EQ(s.active_theme, FileStamp{});

    // Replaced by another file of the same size and the same time, as a save
    // within one tick of the file system's clock leaves it: still a change.
    const auto when = fs::last_write_time(paths.theme_cache_file);
    const fs::path other = paths.theme_cache_file.string() + ".new";
    // Nine bytes, as many as "window {}" above, so the size cannot give the change away.
    write_text(other, "label {}\n");
    fs::last_write_time(other, when);
    fs::rename(other, paths.theme_cache_file);
    const ThemeStamps replaced = read_theme_stamps(paths);
    EXPECT_EQ(replaced.theme_cache.size, s.theme_cache.size);
    EXPECT_EQ(replaced.theme_cache.mtime_ns, s.theme_cache.mtime_ns);
    // With size and time equal, the stamps can differ only if they hold something more about the
    // file than those two.
    EXPECT_NE(replaced, s);
}

// A per-user install ships its style sheet and themes in its own prefix; the
// system directory wins whenever it holds them.
TEST_F(ThemeTest, ShippedFilesServeWhenTheSystemDirectoryHasNone) {
    paths.shipped_dir = dir / "prefix" / "share" / "pellor-calendar";
    write_text(paths.shipped_dir / "style.css", "/* shipped */");
    write_text(paths.shipped_dir / "themes" / "nord.css", "/* */");
    write_text(paths.shipped_dir / "themes" / "dark.css", "/* */");
    write_text(paths.active_theme_file, "nord\n");

    EXPECT_EQ(list_themes(paths), (std::vector<std::string>{"dark", "nord"}));
    EXPECT_EQ(active_theme(paths), "nord");
    // Shipped files take the same places as the system's: the sheet is at base + 1 and the active
    // theme at base + 3, with base + 2 left for the absent system theme.
    EXPECT_EQ(style_sheets(paths), (std::vector<StyleSheet>{
                                       {paths.shipped_dir / "style.css", kStyleSheetBasePriority + 1},
                                       {paths.shipped_dir / "themes" / "nord.css", kStyleSheetBasePriority + 3},
                                   }));

    // The system's own files, once present, replace the shipped ones whole.
    write_text(paths.system_style_file, "/* site */");
    theme("light");
    // The two theme directories are not merged. One system theme hides nord and dark, so the
    // active file, which still says nord, names no listed theme.
    EXPECT_EQ(list_themes(paths), (std::vector<std::string>{"light"}));
    EXPECT_EQ(active_theme(paths), std::nullopt);
    EXPECT_EQ(style_sheets(paths), (std::vector<StyleSheet>{{paths.system_style_file, kStyleSheetBasePriority + 1}}));
}
