// The start on GTK's empty theme: the user's theme arrives with the first
// input or panel that needs it, and the month view looks the same on either.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "gtk_fixture.hpp"
#include "config/theme.hpp"
#include "support/process.hpp"
#include "ui/gtk/remembered_icon.hpp"
#include "ui/gtk/snapshot.hpp"
#include "ui/gtk/theme_start.hpp"

using namespace pellor;
using namespace pellor::test;

namespace {

// The height GTK gives a plain button: its padding and minimum size come
// from the widget theme alone.
int button_height() {
    GtkWidget* button = g_object_ref_sink(gtk_button_new_with_label("x"));
    int minimum = 0;
    gtk_widget_measure(button, GTK_ORIENTATION_VERTICAL, -1, &minimum, nullptr, nullptr, nullptr);
    g_object_unref(button);
    return minimum;
}

// Reloads the display's theme, as a change of the theme setting does.
void reload_theme(const char* forced) {
    if (forced)
        ::setenv(kThemeVariable, forced, 1);
    else
        ::unsetenv(kThemeVariable);
    g_object_notify(G_OBJECT(gtk_settings_get_default()), "gtk-theme-name");
    ::unsetenv(kThemeVariable);
}

std::string bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every shipped theme, after "" for the base sheet alone.
std::vector<std::string> base_and_themes(const AppPaths& paths) {
    std::vector<std::string> themes = list_themes(paths);
    themes.insert(themes.begin(), "");
    return themes;
}

void choose_theme(const AppPaths& paths, const std::string& theme) {
    if (theme.empty())
        fs::remove(paths.active_theme_file);
    else
        set_active_theme(paths, theme);
}

// The widget as the popup's next frame draws it, as PNG bytes.
std::string picture_of(PopupComponent& p, gtk::Widget& widget, const fs::path& file) {
    EXPECT_TRUE(wait_for_frame(p.window()));
    auto saved = save_widget_png(widget, file);
    EXPECT_TRUE(saved) << saved.error().debug();
    return bytes(file);
}

// Starts on the empty theme, as the popup's process does, and returns the
// height of a button on the user's theme.
int start_on_empty_theme() {
    int themed = button_height();
    EXPECT_GT(themed, 0);
    EXPECT_TRUE(begin_on_empty_theme());
    EXPECT_STREQ(std::getenv(kThemeVariable), kEmptyTheme);
    settle_empty_theme(gdk_display_get_default());
    // Programs the popup starts must not inherit the empty theme.
    EXPECT_EQ(std::getenv(kThemeVariable), nullptr);
    EXPECT_TRUE(theme_pending());
    EXPECT_LT(button_height(), themed);
    return themed;
}

TEST_F(PopupTest, UserThemeWaitsForAPanelThatNeedsIt) {
    ScopedEnv unforced(kThemeVariable, nullptr);
    int themed = start_on_empty_theme();

    PopupComponent& p = start_popup();
    EXPECT_TRUE(wait_for_frame(p.window()));
    send(AppMsg::NextMonth{});
    EXPECT_TRUE(wait_for_frame(p.window()));
    EXPECT_TRUE(theme_pending()) << "the month view loaded a theme it does not need";

    // The first opening loads the theme; the empty one is put back before
    // the next, as a fresh start would have it.
    std::pair<AppMsg, AppMsg> panels[] = {{AppMsg::OpenSettings{}, AppMsg::CancelSettings{}},
                                          {AppMsg::OpenNewEvent{}, AppMsg::CancelEditor{}}};
    for (auto& [open, close] : panels) {
        SCOPED_TRACE(debug_string(open));
        if (!theme_pending()) start_on_empty_theme();
        send(open);
        EXPECT_FALSE(theme_pending());
        EXPECT_TRUE(wait_for_frame(p.window()));
        EXPECT_EQ(button_height(), themed);
        send(close);
        EXPECT_TRUE(p.model().panel.is_calendar());
    }
}

TEST_F(PopupTest, UserThemeLoadsWithTheFirstInput) {
    if (!on_x11() || !find_program("xdotool")) GTEST_SKIP() << "needs an X server and xdotool";
    ScopedEnv unforced(kThemeVariable, nullptr);
    int themed = start_on_empty_theme();

    PopupComponent& p = start_popup();
    EXPECT_TRUE(wait_for_frame(p.window()));
    present_now(p.window());
    ASSERT_TRUE(pump_until([&] { return p.window().is_active(); })) << "the popup never got the keyboard";
    EXPECT_TRUE(theme_pending());
    // A key that does nothing in the popup: the theme comes with any input.
    xdotool({"key", "shift"});
    ASSERT_TRUE(pump_until([] { return !theme_pending(); }));
    EXPECT_TRUE(wait_for_frame(p.window()));
    EXPECT_EQ(button_height(), themed);
    EXPECT_TRUE(p.model().panel.is_calendar());
}

TEST_F(PopupTest, ThemeForcedByTheUserIsKept) {
    ScopedEnv forced(kThemeVariable, "Default");
    EXPECT_FALSE(begin_on_empty_theme());
    EXPECT_STREQ(std::getenv(kThemeVariable), "Default");
    EXPECT_FALSE(theme_pending());
    // Nothing waits, so nothing is loaded after the frame either.
    PopupComponent& p = start_popup();
    EXPECT_TRUE(wait_for_frame(p.window()));
    EXPECT_FALSE(theme_pending());
}

TEST_F(PopupTest, MonthViewIsTheSameOnTheEmptyTheme) {
    ScopedEnv unforced(kThemeVariable, nullptr);
    install_shipped_style();
    Date day = *add_days(local_today(), 2);
    store_event(paths, "Conference", day, 0, 0, true);
    store_event(paths, "Standup with the whole team", day, 9, 30);
    for (const std::string& theme : base_and_themes(paths)) {
        SCOPED_TRACE(theme.empty() ? "base sheet" : theme);
        choose_theme(paths, theme);
        PopupComponent& p = start_popup();
        send(AppMsg::SelectDay{day});
        auto picture = [&](const char* name) { return picture_of(p, p.widgets().root, dir.path() / (theme + name)); };
        std::string themed = picture("themed.png");
        int themed_button = button_height();
        reload_theme(kEmptyTheme);
        EXPECT_LT(button_height(), themed_button);
        std::string empty = picture("empty.png");
        reload_theme(nullptr);
        EXPECT_GT(themed.size(), 1000u);
        EXPECT_TRUE(themed == empty) << "the month view differs without the widget theme";
        popup.reset();
    }
}

bool shows_themed_icon(PopupComponent& p) {
    const char* name = gtk_button_get_icon_name(GTK_BUTTON(p.widgets().settings.gobj()));
    return name && std::string_view(name) == kSettingsIconName;
}

std::optional<IconRecord> stored_icon_record(const AppPaths& paths) {
    auto text = read_file(paths.settings_icon_file);
    return text ? parse_icon_record(*text) : std::nullopt;
}

TEST_F(PopupTest, SettingsIconFromTheRememberedFileLooksTheSame) {
    install_shipped_style();
    auto picture = [&](PopupComponent& p, const std::string& name) {
        return picture_of(p, p.widgets().calendar_header, dir.path() / name);
    };
    // Each theme colours the symbolic icon its own way.
    for (const std::string& theme : base_and_themes(paths)) {
        SCOPED_TRACE(theme.empty() ? "base sheet" : theme);
        choose_theme(paths, theme);
        // Nothing remembered: the theme's icon, and once it is drawn, the
        // file the theme gave is kept.
        fs::remove(paths.settings_icon_file);
        PopupComponent& first = start_popup();
        EXPECT_TRUE(shows_themed_icon(first));
        std::string themed = picture(first, theme + "themed.png");
        ASSERT_TRUE(pump_until([&] { return stored_icon_record(paths).has_value(); }));
        auto record = stored_icon_record(paths);
        EXPECT_EQ(record->icon_name, kSettingsIconName);
        EXPECT_TRUE(fs::is_regular_file(record->file)) << record->file;
        popup.reset();

        PopupComponent& second = start_popup();
        EXPECT_FALSE(shows_themed_icon(second));
        std::string remembered = picture(second, theme + "remembered.png");
        EXPECT_GT(themed.size(), 100u);
        EXPECT_TRUE(themed == remembered) << "the remembered icon is drawn differently";
        // A panel over the month leaves it be; with the window hidden (and
        // the theme loaded), the button asks the theme again.
        send(AppMsg::OpenSettings{});
        send(AppMsg::CancelSettings{});
        EXPECT_FALSE(shows_themed_icon(second));
        send(AppMsg::Hide{});
        EXPECT_TRUE(pump_until([&] { return shows_themed_icon(second); }));
        EXPECT_EQ(stored_icon_record(paths), record);
        popup.reset();
    }
}

TEST_F(PopupTest, SettingsIconRecordThatNoLongerFitsIsReplaced) {
    PopupComponent& p = start_popup();
    EXPECT_TRUE(wait_for_frame(p.window()));
    ASSERT_TRUE(pump_until([&] { return stored_icon_record(paths).has_value(); }));
    IconRecord good = *stored_icon_record(paths);
    popup.reset();

    IconRecord other_theme = good, gone = good, other_scale = good;
    other_theme.theme = "NoSuchIconTheme";
    gone.file = dir.path() / "gone.symbolic.png";
    other_scale.scale = good.scale + 1;
    const std::pair<const char*, std::string> cases[] = {
        {"another icon theme", format_icon_record(other_theme)},
        {"the file is gone", format_icon_record(gone)},
        {"another scale", format_icon_record(other_scale)},
        {"cut short", format_icon_record(good).substr(0, 60)},
        {"not a record", "theme Adwaita\n"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(write_file_atomic(paths.settings_icon_file, text));
        PopupComponent& again = start_popup();
        EXPECT_TRUE(wait_for_frame(again.window()));
        EXPECT_TRUE(shows_themed_icon(again));
        EXPECT_TRUE(pump_until([&] { return stored_icon_record(paths) == good; }));
        popup.reset();
    }
}

}  // namespace
