/*
 * Checks how resolve() turns HOME and the XDG variables into file locations, how the events switch
 * text is read, and how a file is replaced in one step. The resolve tests first fix environment
 * variables through ScopedEnv objects, where nullptr stands for a variable that is not set, and
 * then inspect either the returned paths or the error. Successful runs also leave directories on
 * disk, so the tests point the variables into a TempDir.
 */
#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "temp_dir.hpp"

using namespace pellor;
using pellor::test::ScopedEnv;
using pellor::test::TempDir;

TEST(AppPaths, OnlyHomeSetUsesTheFallbacks) {
    TempDir t;
    // The test does not create this directory, so resolve() has to make the missing parents as
    // well for the directory checks below to hold.
    std::string home = (t / "u").string();
    ScopedEnv h("HOME", home.c_str());
    ScopedEnv d("XDG_DATA_HOME", nullptr), s("XDG_STATE_HOME", nullptr), c("XDG_CACHE_HOME", nullptr),
        g("XDG_CONFIG_HOME", nullptr);
    auto p = AppPaths::resolve();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->system_dir, "/etc/pellor-calendar");
    EXPECT_EQ(p->data_dir, home + "/.local/share/pellor-calendar");
    EXPECT_EQ(p->state_dir, home + "/.local/state/pellor-calendar");
    EXPECT_EQ(p->cache_dir, home + "/.cache/pellor-calendar");
    EXPECT_EQ(p->database_file, home + "/.local/share/pellor-calendar/calendar.db");
    EXPECT_EQ(p->config_file, home + "/.config/pellor-calendar/config.toml");
    // The active theme lives under "pellor", not "pellor-calendar", unlike the other files in the
    // configuration directory.
    EXPECT_EQ(p->active_theme_file, home + "/.config/pellor/.active-theme");
    EXPECT_EQ(p->events_enabled_file, home + "/.cache/pellor-calendar/events-enabled");
    EXPECT_EQ(p->system_themes_dir, "/etc/pellor-calendar/themes");
    EXPECT_EQ(p->socket_file(), home + "/.cache/pellor-calendar/pellor-calendar.sock");
    for (const auto& dir : {p->data_dir, p->state_dir, p->cache_dir}) EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_FALSE(fs::exists(home + "/.config")) << "configuration directories are not created";
}

TEST(AppPaths, XdgValuesAreUsedAsSetEvenEmpty) {
    TempDir t;
    // Relative XDG values are taken from the working directory, so the test moves into the
    // temporary one to keep the created directories there. The old directory is restored after the
    // inner scope has ended the environment overrides and before the TempDir goes away.
    auto old_cwd = fs::current_path();
    fs::current_path(t.path());
    {
        std::string data = (t / "d").string();
        ScopedEnv h("HOME", nullptr);
        ScopedEnv d("XDG_DATA_HOME", data.c_str()), s("XDG_STATE_HOME", "st"), c("XDG_CACHE_HOME", ""),
            g("XDG_CONFIG_HOME", "cfg");
        auto p = AppPaths::resolve();
        ASSERT_TRUE(p) << p.error().debug();
        EXPECT_EQ(p->database_file, data + "/pellor-calendar/calendar.db");
        // An empty value counts as set: it gives the relative path "pellor-calendar" and does not
        // fall back to HOME, which is unset here without causing an error.
        EXPECT_EQ(p->cache_dir, "pellor-calendar");
        EXPECT_TRUE(fs::is_directory(t / "pellor-calendar"));
        EXPECT_TRUE(fs::is_directory(t / "st/pellor-calendar"));
    }
    fs::current_path(old_cwd);
}

TEST(AppPaths, HomeNotSet) {
    ScopedEnv h("HOME", nullptr);
    ScopedEnv d("XDG_DATA_HOME", nullptr), s("XDG_STATE_HOME", nullptr), c("XDG_CACHE_HOME", nullptr),
        g("XDG_CONFIG_HOME", nullptr);
    auto p = AppPaths::resolve();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().debug(), "Configuration(\"HOME is not set\")");
}

TEST(AppPaths, DirectoryBlockedByAFileIsAnIoError) {
    TempDir t;
    // A regular file sits exactly where the data directory belongs, so creating that directory
    // fails.
    pellor::test::write_text(t / "d/pellor-calendar", "not a directory");
    std::string data = (t / "d").string();
    ScopedEnv d("XDG_DATA_HOME", data.c_str());
    auto p = AppPaths::resolve();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind(), ErrorKind::Io);
}

TEST(EventsSwitch, Words) {
    struct Case {
        const char* text;
        std::optional<bool> want;
    };
    // Surrounding whitespace is dropped and the rest must match a whole word in lower case: "
    // yes\n" is true, while "TRUE" and "yes no" are unset, which is a different answer from false.
    const Case cases[] = {
        {" yes\n", true}, {"1", true}, {"on", true}, {"true\n", true},
        {"0", false},     {"no", false}, {"off", false}, {"false\n", false},
        {"TRUE", std::nullopt}, {"", std::nullopt}, {"maybe", std::nullopt}, {"yes no", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_events_switch(c.text), c.want) << c.text;
}

TEST(EventsSwitch, FileMissingOrNotTextIsUnset) {
    TempDir t;
    auto p = pellor::test::temp_paths(t);
    EXPECT_EQ(events_enabled(p), std::nullopt);
    pellor::test::write_text(p.events_enabled_file, "on");
    EXPECT_EQ(events_enabled(p), true);
    // The bytes 0xff and 0xfe never occur in UTF-8, so this content cannot be read as text.
    pellor::test::write_text(p.events_enabled_file, "\xff\xfe");
    EXPECT_EQ(events_enabled(p), std::nullopt);
}

TEST(WriteFileAtomic, ReplacesWholeAndLeavesNoTemporaries) {
    TempDir t;
    auto target = t / "out.txt";
    // The old text is longer on purpose: writing "new" over it in place without truncating would
    // leave "new text that is longer".
    pellor::test::write_text(target, "old text that is longer");
    ASSERT_TRUE(write_file_atomic(target, "new"));
    EXPECT_EQ(pellor::test::read_text(target), "new");
    size_t n = 0;
    // Counts the directory entries; a temporary file left beside the target would make it two.
    for (auto& e : fs::directory_iterator(t.path())) (void)e, n++;
    EXPECT_EQ(n, 1u);
    EXPECT_FALSE(write_file_atomic(t / "missing-dir/x", "y"));
}
