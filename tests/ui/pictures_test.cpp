// The shipped look at the fixed width: every page, both languages, every
// shipped theme fits 398 pixels, and each is rendered to a PNG (kept in
// $PELLOR_SCREENSHOT_DIR when set).
#include <cstdlib>

#include "gtk_fixture.hpp"
#include "storage/database.hpp"
#include "ui/gtk/snapshot.hpp"

using namespace pellor;
using namespace pellor::test;

namespace {

struct Page {
    const char* name;
    std::vector<AppMsg> messages;
};

fs::path picture_dir(const TempDir& dir) {
    if (const char* d = std::getenv("PELLOR_SCREENSHOT_DIR"); d && *d) {
        fs::create_directories(d);
        return d;
    }
    return dir.path();
}

TEST_F(PopupTest, EveryPageFitsTheWidthAndRenders) {
    install_shipped_style();
    std::vector<std::string> themes = list_themes(paths);
    ASSERT_GE(themes.size(), 2u);
    themes.insert(themes.begin(), "");  // the base sheet alone

    // Days still to come (ended events are purged), near today so that the
    // current day shows in the same month most of the time.
    Date today = local_today();
    Date day = *add_days(today, 2);
    store_event(paths, "Conference", day, 0, 0, true);
    store_event(paths, "Standup with the whole team", day, 9, 30);
    int64_t lunch = store_event(paths, "Lunch at the new place downtown, booked for six", day, 12, 15);
    store_event(paths, "Dentist", *add_days(today, 6), 10, 0);
    store_event(paths, "Flight", *add_days(today, 13), 6, 40);
    int64_t all_day = store_event(paths, "Holiday", *add_days(today, 13), 0, 0, true);
    {
        // Location, description and a reminder fill the editor's rows.
        auto store = EventStore::open(paths.database_file);
        auto event = store->get_event(lunch);
        (*event)->location = "Rua Augusta 1500";
        (*event)->description = "Table for six";
        ASSERT_TRUE(store->upsert_event(**event));
    }

    const Page pages[] = {
        {"month", {AppMsg::SelectDay{day}}},
        {"editor", {AppMsg::SelectDay{day}, AppMsg::OpenEditEvent{lunch}}},
        {"editor-all-day", {AppMsg::OpenEditEvent{all_day}, AppMsg::EditorRepeatAllDay{true}}},
        {"settings", {AppMsg::OpenSettings{}}},
    };
    fs::path out = picture_dir(dir);
    for (const char* language : {"en-US", "pt-BR"}) {
        for (const std::string& theme : themes) {
            if (theme.empty())
                fs::remove(paths.active_theme_file);
            else
                set_active_theme(paths, theme);
            AppConfig config = events_on();
            config.locale.language = language;
            PopupComponent& p = start_popup(config);
            for (const Page& page : pages) {
                std::string name = std::string("popup-") + page.name + "-" + language + (theme.empty() ? "" : "-") +
                                   theme;
                SCOPED_TRACE(name);
                send(AppMsg::CancelSettings{});
                for (const AppMsg& m : page.messages) send(m);
                gtk::Box& root = p.widgets().root;
                ASSERT_TRUE(pump_until([&] { return border_box_width(root) > 0 && root.get_height() > 0; }));
                // A page shown for the first time joins the tree now: draw
                // only after a frame has laid it out.
                ASSERT_TRUE(wait_for_frame(p.window()));
                EXPECT_EQ(border_box_width(root), 398);
                EXPECT_EQ(p.window().get_width(), 398);
                auto saved = save_widget_png(root, out / (name + ".png"));
                ASSERT_TRUE(saved) << saved.error().debug();
                EXPECT_GT(fs::file_size(out / (name + ".png")), 1000u);
            }
            popup.reset();
        }
    }
}

}  // namespace
