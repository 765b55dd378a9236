// Repeating events in the popup: every occurrence is marked on the grid and
// listed on its day, at its own time, whichever zone the popup runs in.
#include "gtk_fixture.hpp"
#include "ical/import.hpp"
#include "storage/database.hpp"
#include "ui/gtk/view.hpp"
#include "zone.hpp"

using namespace pellor;
using namespace pellor::test;

namespace {

const std::filesystem::path kFixtures = std::filesystem::path(PELLOR_SOURCE_DIR) / "tests/data/ical/agenda";

// Looks at the grid as it is now: the month holding `d` must be on show, otherwise a failure is
// recorded and the answer is false.
bool marked(AppWidgets& w, Date d) {
    for (auto& b : w.day_buttons)
        if (day_button_date(b) == d) return b.has_css_class("day-has-event");
    ADD_FAILURE() << "no button shows " << format_date(d);
    return false;
}

// Each row of the day's list as "time title".
std::vector<std::string> listed(AppWidgets& w) {
    std::vector<std::string> out;
    for (GtkWidget* c = w.agenda.get_first_child(); c; c = gtk_widget_get_next_sibling(c)) {
        // Children that are not rows, and rows that hold no button, are no events; a day without
        // events therefore gives an empty list.
        if (!GTK_IS_LIST_BOX_ROW(c)) continue;
        GtkWidget* button = gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(c));
        if (!GTK_IS_BUTTON(button)) continue;
        std::string row;
        // Joins the labels directly inside the button's child with spaces and leaves out the
        // divider, so "09:30" and "Team standup" become "09:30 Team standup".
        for (GtkWidget* l = gtk_widget_get_first_child(gtk_button_get_child(GTK_BUTTON(button))); l;
             l = gtk_widget_get_next_sibling(l))
            if (GTK_IS_LABEL(l) && !gtk_widget_has_css_class(l, "event-divider"))
                row += (row.empty() ? "" : " ") + gtk::str(gtk_label_get_text(GTK_LABEL(l)));
        out.push_back(row);
    }
    return out;
}

struct ZoneCase {
    const char* import_zone;  // where the calendar file was imported
    const char* view_zone;    // where the popup runs
    const char* standup;      // the stand-up's 09:30 New York start, locally
};

TEST_F(PopupTest, EveryOccurrenceIsMarkedAndListedInEachZone) {
    // In December New York is at UTC-5 and Kolkata at UTC+5:30, so 09:30 in New York is 14:30 UTC
    // and 20:00 in Kolkata.
    const ZoneCase cases[] = {
        {"America/New_York", "America/New_York", "09:30 Team standup"},
        {"Asia/Kolkata", "Asia/Kolkata", "20:00 Team standup"},
        // An all-day event keeps its dates when the popup runs elsewhere.
        {"Asia/Kolkata", "America/New_York", "09:30 Team standup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.import_zone) + " -> " + c.view_zone);
        // Each case imports into a fresh database; events left from the previous case would be
        // listed as well.
        std::filesystem::remove(paths.database_file);
        {
            // The import zone holds for this block only and is gone before the view zone is set.
            LocalZone zone(c.import_zone);
            ASSERT_TRUE(import_ics(paths, kFixtures / "standup.ics"));
            ASSERT_TRUE(import_ics(paths, kFixtures / "birthday.ics"));
        }
        LocalZone zone(c.view_zone);
        PopupComponent& p = start_popup();
        AppWidgets& w = p.widgets();
        send(AppMsg::SelectDay{ymd(2026, 12, 16)});
        ASSERT_EQ(w.month_title.get_text(), "DECEMBER 2026");

        // Mondays, Wednesdays and Fridays, and the 10th for the birthday.
        for (unsigned d = 1; d <= 31; d++) {
            // c_encoding counts from Sunday as 0, so 1, 3 and 5 are the stand-up's days. The 10th
            // is a Thursday, marked by the birthday alone: slipped by a day, it would fall on the
            // 9th or 11th, which are marked anyway, and leave the 10th bare.
            int weekday = static_cast<int>(std::chrono::weekday{std::chrono::sys_days{ymd(2026, 12, d)}}.c_encoding());
            bool expected = weekday == 1 || weekday == 3 || weekday == 5 || d == 10;
            EXPECT_EQ(marked(w, ymd(2026, 12, d)), expected) << "December " << d;
        }
        // The 16th is a Wednesday, so the stand-up is the only event. The 10th and 17th below are
        // Thursdays without one.
        EXPECT_EQ(listed(w), std::vector<std::string>{c.standup});
        send(AppMsg::SelectDay{ymd(2026, 12, 10)});
        EXPECT_EQ(listed(w), std::vector<std::string>{"ALL DAY Ada Lovelace birthday"});
        send(AppMsg::SelectDay{ymd(2026, 12, 17)});
        EXPECT_EQ(listed(w), std::vector<std::string>{});
        // A birthday two centuries on is still there.
        send(AppMsg::SelectDay{ymd(2215, 12, 10)});
        EXPECT_EQ(listed(w), std::vector<std::string>{"ALL DAY Ada Lovelace birthday"});
        // Dropped while its zone is still set, and before the next round deletes the database and
        // starts another popup. `p` and `w` dangle from here on.
        popup.reset();
        pump();
    }
}

// The agenda row of the day's only event, clicked.
void open_only_row(AppWidgets& w) {
    GtkWidget* row = w.agenda.get_first_child();
    // A failure here leaves only this helper, so callers check the page themselves.
    ASSERT_TRUE(row && GTK_IS_LIST_BOX_ROW(row));
    click(gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(row)));
}

// Follows a weekly series from 2 March 2099 through its occurrence on the 16th, two weeks in: open
// it, rename it, answer the question about scope, then look at a neighbouring week.
TEST_F(PopupTest, TheEditorOffersTheRepeatChoiceAndAsksWhichOccurrencesASaveMeans) {
    int64_t id = store_event(paths, "Standup", ymd(2099, 3, 2), 14, 0);
    {
        auto store = EventStore::open(paths.database_file);
        // The outer dereference opens the result, the inner one the optional event. Saving it
        // again under its id turns the single event into a series.
        auto series = **store->get_event(id);
        series.recurrence.rrule = "FREQ=WEEKLY";
        ASSERT_TRUE(store->upsert_event(series));
    }
    AppConfig config = events_on();
    config.locale.language = "pt-BR";
    PopupComponent& p = start_popup(config);
    AppWidgets& w = p.widgets();
    send(AppMsg::SelectDay{ymd(2099, 3, 16)});
    open_only_row(w);
    p.process_pending();
    EditorWidgets& e = w.editor();
    ASSERT_EQ(w.stack.get_visible_child_name(), "editor");
    // The editor shows the date of the clicked occurrence, not the series' first day, 2 March.
    EXPECT_EQ(e.date_value.get_text(), "2099-03-16");
    EXPECT_TRUE(e.recurrence_row.get_visible());
    EXPECT_EQ(e.recurrence_caption.get_text(), "REPETE");
    EXPECT_EQ(dropdown_text(e.recurrence), "SEMANALMENTE");
    EXPECT_EQ(g_list_model_get_n_items(e.recurrence.get_model()), 5u);  // no custom rule to keep
    EXPECT_FALSE(e.scope_row.get_visible());

    e.title_entry.set_text("Retro");
    p.process_pending();
    click(e.save);
    p.process_pending();
    // Save on a repeating event does not close the editor yet: the scope question takes the place
    // of the Save button until one of its answers is clicked.
    EXPECT_EQ(w.stack.get_visible_child_name(), "editor");
    EXPECT_TRUE(e.scope_row.get_visible());
    EXPECT_FALSE(e.save.get_visible());
    EXPECT_EQ(e.scope_question.get_text(), "SALVAR PARA");
    EXPECT_EQ(e.this_occurrence.get_label(), "ESTE EVENTO");
    EXPECT_EQ(e.all_occurrences.get_label(), "TODOS OS EVENTOS");
    click(e.this_occurrence);
    p.process_pending();
    EXPECT_EQ(w.stack.get_visible_child_name(), "calendar");
    EXPECT_EQ(listed(w), std::vector<std::string>{"14:00 Retro"});
    send(AppMsg::SelectDay{ymd(2099, 3, 9)});
    // The 9th keeps the old title, which shows that the answer changed the 16th alone and not the
    // series.
    EXPECT_EQ(listed(w), std::vector<std::string>{"14:00 Standup"});

    // A new event takes the choice picked in the drop-down.
    send(AppMsg::OpenNewEvent{});
    EXPECT_EQ(dropdown_text(e.recurrence), "NUNCA");
    // Positions count from 0, so 4 is the last of the five choices, Yearly.
    e.recurrence.set_selected(4);
    p.process_pending();
    ASSERT_NE(p.model().panel.editor(), nullptr);
    EXPECT_EQ(p.model().panel.editor()->repeat, RepeatChoice::Yearly);
    EXPECT_EQ(dropdown_text(e.recurrence), "ANUALMENTE");
}

}  // namespace
