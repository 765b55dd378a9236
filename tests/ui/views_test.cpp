// The view refresh: month grid, agenda, editor and settings pages in both
// languages, written from the model after real messages.
#include "calendar/month.hpp"
#include "gtk_fixture.hpp"
#include "storage/database.hpp"
#include "storage/sync_state.hpp"
#include "ui/app/calendars.hpp"
#include "ui/gtk/view.hpp"

using namespace pellor;
using namespace pellor::test;

namespace {

// states() reports marks in this order, whatever order the view added them, so an expected list
// must follow it too: "day-selected" before "day-has-event". Other classes on a button are
// ignored.
const char* kStates[] = {"day-outside-month", "day-current", "day-selected", "day-has-event"};

std::vector<std::string> states(gtk::Widget& w) {
    std::vector<std::string> out;
    for (const char* c : kStates)
        if (w.has_css_class(c)) out.push_back(c);
    return out;
}

// Finds a button by the date it carries at the moment, so look the day up again after a change of
// month. A date that is not on the grid throws, which gtest reports as a failed test with the date
// in the message.
gtk::Button& button_for(AppWidgets& w, Date d) {
    for (auto& b : w.day_buttons)
        if (day_button_date(b) == d) return b;
    throw std::runtime_error("no button shows " + format_date(d));
}

// The agenda's children as rows (nullptr for a child that is not one).
std::vector<GtkListBoxRow*> agenda_rows(AppWidgets& w) {
    // The pointers are borrowed from the list and hold only until its rows are next replaced, so
    // the tests call this again after a message that may refill the agenda. A null entry keeps
    // count and positions equal to those of the children.
    std::vector<GtkListBoxRow*> rows;
    for (GtkWidget* c = w.agenda.get_first_child(); c; c = gtk_widget_get_next_sibling(c))
        rows.push_back(GTK_IS_LIST_BOX_ROW(c) ? GTK_LIST_BOX_ROW(c) : nullptr);
    return rows;
}

// For an event this is the button that takes the click; for a day without events it is a plain
// label. The child is borrowed, not owned.
GtkWidget* row_child(GtkListBoxRow* row) { return gtk_list_box_row_get_child(row); }

// The label's text; a widget that is not a label fails the test.
std::string label_text(GtkWidget* w) {
    // EXPECT records the failure but lets the code run on, so the next line checks the type again
    // before it casts.
    EXPECT_TRUE(GTK_IS_LABEL(w));
    return GTK_IS_LABEL(w) ? gtk::str(gtk_label_get_text(GTK_LABEL(w))) : std::string();
}

// The time, divider and title texts of an event row.
std::vector<std::string> row_texts(GtkListBoxRow* row) {
    std::vector<std::string> out;
    GtkWidget* button = row_child(row);
    // A row without a button, such as the one for an empty day, gives an empty list, so a
    // comparison with three texts fails instead of the walk below running on the wrong widget.
    if (!GTK_IS_BUTTON(button)) return out;
    // Reads every direct child of the box inside the button. The colour mark of a remote
    // calendar's event would be read as well, so the tests use this on local events only.
    for (GtkWidget* c = gtk_widget_get_first_child(gtk_button_get_child(GTK_BUTTON(button))); c;
         c = gtk_widget_get_next_sibling(c))
        out.push_back(label_text(c));
    return out;
}

// A busy day's rows are made as the list is scrolled towards them; each is
// the event it stands for, in order, and all of them come.
TEST_F(PopupTest, ABusyDaysRowsComeAsTheListIsScrolled) {
    // The loop index becomes the start minute, so this must stay at 60 or less. With 40 the events
    // run from 08:00 to 08:39, and the order of storing is also the order in the list.
    constexpr int kEvents = 40;
    for (int i = 0; i < kEvents; i++) store_event(paths, "Meeting " + std::to_string(i), ymd(2099, 3, 14), 8, i);
    PopupComponent& p = start_popup();
    AppWidgets& w = p.widgets();
    send(AppMsg::SelectDay{ymd(2099, 3, 14)});
    ASSERT_TRUE(wait_for_frame(p.window()));
    size_t first = agenda_rows(w).size();
    // The first frame must bring some rows but not all of them. If all 40 came at once, the
    // scrolling below would prove nothing.
    EXPECT_GE(first, 4u);
    EXPECT_LT(first, static_cast<size_t>(kEvents));
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w.agenda_scroll.gobj()));
    // The step limit ends the loop when the list stops growing, and the size check after it then
    // reports the failure. At least 4 rows are there already, so 40 steps suffice even if each one
    // adds a single row.
    for (int step = 0; step < kEvents && agenda_rows(w).size() < static_cast<size_t>(kEvents); step++) {
        // GTK clamps the value to the upper bound less the page size, so asking for the upper
        // bound scrolls to the very end. The bound grows as rows are added, hence it is read again
        // at each step.
        gtk_adjustment_set_value(adjustment, gtk_adjustment_get_upper(adjustment));
        ASSERT_TRUE(wait_for_frame(p.window()));
    }
    auto rows = agenda_rows(w);
    ASSERT_EQ(rows.size(), static_cast<size_t>(kEvents));
    for (int i = 0; i < kEvents; i++) {
        char time[8];
        // "08:39" takes five characters and the terminator, so it fits the buffer; the two-digit
        // minute matches the padding in the agenda.
        std::snprintf(time, sizeof time, "08:%02d", i);
        EXPECT_EQ(row_texts(rows[i]), (std::vector<std::string>{time, "│", "Meeting " + std::to_string(i)}));
    }
    // Another day starts again from its first rows.
    send(AppMsg::SelectDay{ymd(2099, 3, 15)});
    pump();
    // The one row is the notice for a day without events; none of the 40 earlier rows may be left
    // over.
    EXPECT_EQ(agenda_rows(w).size(), 1u);
}

TEST_F(PopupTest, MonthViewWithEvents) {
    // The id is kept to prove later that a click on the second row opens this very event. The
    // events are stored out of order on purpose of the checks below: the all-day one comes second
    // here but first in the agenda.
    int64_t standup = store_event(paths, "Standup", ymd(2099, 3, 14), 7, 5);
    store_event(paths, "Conference", ymd(2099, 3, 14), 0, 0, /*all_day=*/true);
    store_event(paths, "A very long event title that would widen the popup if it were not cut short", ymd(2099, 3, 14),
                12, 30);
    store_event(paths, "Dentist", ymd(2099, 3, 20), 10, 0);
    PopupComponent& p = start_popup();
    AppWidgets& w = p.widgets();
    send(AppMsg::SelectDay{ymd(2099, 3, 14)});

    EXPECT_EQ(w.month_title.get_text(), "MARCH 2099");
    EXPECT_EQ(w.agenda_title.get_text(), "SAT 14 MAR");
    EXPECT_EQ(button_for(w, ymd(2099, 3, 1)).get_label(), "01");
    EXPECT_EQ(button_for(w, ymd(2099, 3, 14)).get_label(), "14•");
    // Dates in 2099 keep "day-current" out of these expectations, since the real today is not on
    // this grid.
    EXPECT_EQ(states(button_for(w, ymd(2099, 3, 14))),
              (std::vector<std::string>{"day-selected", "day-has-event"}));
    EXPECT_EQ(states(button_for(w, ymd(2099, 3, 20))), std::vector<std::string>{"day-has-event"});
    EXPECT_EQ(states(button_for(w, ymd(2099, 3, 2))), std::vector<std::string>{});
    // 1 March 2099 is a Sunday, so with weeks from Monday six days of February lead the grid: cell
    // 0 is 23 February, cell 6 is 1 March and cell 41, the last of six weeks, is 5 April.
    MonthGrid grid = month_grid(ymd(2099, 3, 1), false);
    EXPECT_EQ(states(w.day_buttons[0]), std::vector<std::string>{"day-outside-month"});
    EXPECT_EQ(*day_button_date(w.day_buttons[0]), grid[0].date);
    EXPECT_EQ(*day_button_date(w.day_buttons[41]), grid[41].date);

    EXPECT_TRUE(w.agenda_scroll.get_visible());
    auto rows = agenda_rows(w);
    ASSERT_EQ(rows.size(), 3u);
    // The helpers below take the row without a null check, so a child that is not a row has to
    // stop the test here.
    for (auto* row : rows) ASSERT_NE(row, nullptr);
    EXPECT_EQ(row_texts(rows[0]), (std::vector<std::string>{"ALL DAY", "│", "Conference"}));
    EXPECT_EQ(row_texts(rows[1]), (std::vector<std::string>{"07:05", "│", "Standup"}));
    for (auto* row : rows) {
        EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(row), "event-row"));
        // The row itself neither activates nor gets selected: the button inside it handles the
        // click, so one click gives one message.
        EXPECT_FALSE(gtk_list_box_row_get_activatable(row));
        EXPECT_FALSE(gtk_list_box_row_get_selectable(row));
    }
    // Goes from the row's button to the box inside it and on to the last child, which is the
    // title. Row 2 is the 12:30 event, after the all-day one and 07:05.
    GtkWidget* long_title = gtk_widget_get_last_child(gtk_widget_get_first_child(row_child(rows[2])));
    ASSERT_TRUE(GTK_IS_LABEL(long_title));
    EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(long_title)), PANGO_ELLIPSIZE_END);
    EXPECT_TRUE(gtk_widget_has_css_class(long_title, "event-title"));
    pump();
    EXPECT_EQ(border_box_width(w.root), 398);  // the long title is cut, not widening the popup

    // The next month keeps the selection, which is no longer on the grid
    // (April 2099 starts on a Wednesday, so 14 March is not a leading cell).
    send(AppMsg::NextMonth{});
    EXPECT_EQ(w.month_title.get_text(), "APRIL 2099");
    for (auto& b : w.day_buttons) EXPECT_FALSE(b.has_css_class("day-selected"));
    EXPECT_EQ(w.agenda_title.get_text(), "SAT 14 MAR");

    // A click on a row opens that event in the editor.
    send(AppMsg::SelectDay{ymd(2099, 3, 14)});
    // The rows are fetched anew because the messages since the last look may have replaced them.
    // The click only queues a message; take_queued() removes it, so the test can inspect it and
    // then deliver it itself.
    click(row_child(agenda_rows(w)[1]));
    auto queued = p.take_queued();
    ASSERT_EQ(queued.size(), 1u);
    // The message carries the stored id, not the row's position, so the right event opens even
    // though the all-day one sits above it.
    EXPECT_EQ(queued[0], AppMsg(AppMsg::OpenEditEvent{standup}));
    send(queued[0]);
    EXPECT_EQ(w.stack.get_visible_child_name(), "editor");
    EXPECT_EQ(w.editor().title.get_text(), "EDIT EVENT");
    EXPECT_EQ(w.editor().title_entry.get_text(), "Standup");
    EXPECT_EQ(w.editor().date_value.get_text(), "2099-03-14");
    EXPECT_EQ(w.editor().start_hour.get_value(), 7);
    EXPECT_EQ(w.editor().start_minute.get_value(), 5);
    EXPECT_TRUE(w.editor().delete_button.get_visible());
}

TEST_F(PopupTest, TodayStatesAndAddEventButton) {
    PopupComponent& p = start_popup();
    AppWidgets& w = p.widgets();
    Date today = local_today();
    // The popup starts with today selected, so its button has both marks. No event is stored,
    // hence no "day-has-event".
    EXPECT_EQ(states(button_for(w, today)), (std::vector<std::string>{"day-current", "day-selected"}));
    EXPECT_TRUE(w.add_event.get_sensitive());
    EXPECT_FALSE(w.add_event.get_has_tooltip());
    ASSERT_EQ(agenda_rows(w).size(), 1u);
    ASSERT_NE(agenda_rows(w)[0], nullptr);
    GtkWidget* empty = row_child(agenda_rows(w)[0]);
    ASSERT_TRUE(GTK_IS_LABEL(empty));
    EXPECT_EQ(label_text(empty), "NO EVENTS");
    EXPECT_TRUE(gtk_widget_has_css_class(empty, "agenda-empty"));

    send(AppMsg::MoveDays{-1});
    EXPECT_FALSE(w.add_event.get_sensitive());
    EXPECT_EQ(w.add_event.get_tooltip_text(), "Past dates cannot receive new events");
    // Sent directly, past the disabled button: the message itself must be refused for a past day,
    // so the calendar stays in view.
    send(AppMsg::OpenNewEvent{});
    EXPECT_EQ(w.stack.get_visible_child_name(), "calendar");
    send(AppMsg::Today{});
    EXPECT_TRUE(w.add_event.get_sensitive());
    EXPECT_FALSE(w.add_event.get_has_tooltip());

    // A leading cell of the next month's grid that is today carries both
    // the outside-month and the current-day marks.
    Date first_next = next_month(first_of_month(today));
    MonthGrid grid = month_grid(first_next, false);
    // Depends on the day the test runs, and is skipped when today is not among the leading cells.
    // On Monday 30 June 2025 it runs, because July starts on a Tuesday and cell 0 is 30 June; on
    // 15 June it does not.
    if (!grid[0].in_month && grid[0].date <= today) {
        send(AppMsg::NextMonth{});
        gtk::Button& b = button_for(w, today);
        EXPECT_TRUE(b.has_css_class("day-outside-month"));
        EXPECT_TRUE(b.has_css_class("day-current"));
    }
}

TEST_F(PopupTest, EventsSwitchedOff) {
    store_event(paths, "Hidden", ymd(2099, 3, 14), 9, 0);
    // The default configuration has events off. One is stored all the same, to show that the
    // switch hides it from the grid and the agenda, not that there was nothing to show.
    PopupComponent& p = start_popup(AppConfig{});
    AppWidgets& w = p.widgets();
    send(AppMsg::SelectDay{ymd(2099, 3, 14)});
    EXPECT_EQ(button_for(w, ymd(2099, 3, 14)).get_label(), "14");
    for (auto& b : w.day_buttons) EXPECT_FALSE(b.has_css_class("day-has-event"));
    EXPECT_FALSE(w.agenda_separator.get_visible());
    EXPECT_FALSE(w.agenda_header.get_visible());
    EXPECT_FALSE(w.agenda_scroll.get_visible());
    // The agenda must hold no rows at all, not merely be hidden, and the height limits below must
    // be zero as well.
    EXPECT_EQ(w.agenda.get_first_child(), nullptr);
    EXPECT_EQ(w.agenda_scroll.get_min_content_height(), 0);
    EXPECT_EQ(w.agenda_scroll.get_max_content_height(), 0);
    EXPECT_FALSE(w.add_event.get_sensitive());
    // The selected day lies in the future, so a past date cannot be the reason for the refusal:
    // the switch alone keeps the editor closed.
    send(AppMsg::OpenNewEvent{});
    EXPECT_EQ(w.stack.get_visible_child_name(), "calendar");
}

// The texts stand in the order in which editor_texts() reads the widgets; a caption added there
// needs its place in both languages.
struct EditorTexts {
    const char* language;
    std::vector<std::string> texts;
};

// Reads hidden widgets too: the repeat and delete captions are compared although a new event shows
// neither. The order is the contract with the expected lists, 16 texts in all.
std::vector<std::string> editor_texts(EditorWidgets& e) {
    return {e.title.get_text(),           e.title_caption.get_text(),        e.date_caption.get_text(),
            e.start_caption.get_text(),   e.end_caption.get_text(),          e.all_day.get_label(),
            e.location_caption.get_text(), e.description_caption.get_text(), e.reminder_check.get_label(),
            e.reminder_hours_unit.get_text(), e.reminder_minutes_unit.get_text(), e.reminder_before.get_text(),
            e.repeat_check.get_label(),   e.delete_button.get_label(),       e.cancel.get_label(),
            e.save.get_label()};
}

TEST_F(PopupTest, EditorPageInBothLanguages) {
    const EditorTexts cases[] = {
        {"en-US",
         {"NEW EVENT", "TITLE", "DATE", "START TIME", "END TIME", "ALL DAY", "LOCATION", "DESCRIPTION", "REMINDER",
          "H", "M", "BEFORE", "REPEAT", "DELETE", "CANCEL", "SAVE"}},
        {"pt-BR",
         {"NOVO EVENTO", "TÍTULO", "DATA", "HORA INICIAL", "HORA FINAL", "DIA INTEIRO", "LOCAL", "DESCRIÇÃO",
          "LEMBRETE", "H", "M", "ANTES", "REPETIR", "EXCLUIR", "CANCELAR", "SALVAR"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        AppConfig config = events_on();
        config.locale.language = c.language;
        // 90 minutes is split over two spins, 90 / 60 = 1 hour and 90 % 60 = 30 minutes, so both
        // parts are seen to be filled. A default reminder also switches the reminder check on.
        config.calendar.default_reminder_minutes = 90;
        PopupComponent& p = start_popup(config);
        EditorWidgets& e = p.widgets().editor();
        send(AppMsg::OpenNewEvent{});
        EXPECT_EQ(p.widgets().stack.get_visible_child_name(), "editor");
        EXPECT_EQ(editor_texts(e), c.texts);
        EXPECT_EQ(e.date_value.get_text(), format_date(local_today()));
        EXPECT_EQ(e.start_hour.get_value(), 9);
        EXPECT_EQ(e.end_hour.get_value(), 10);
        EXPECT_EQ(e.reminder_hours.get_value(), 1);
        EXPECT_EQ(e.reminder_minutes.get_value(), 30);
        EXPECT_TRUE(e.reminder_check.get_active());
        EXPECT_TRUE(e.reminder_hours.get_sensitive());
        EXPECT_TRUE(e.start_hour.get_sensitive());
        EXPECT_FALSE(e.repeat_row.get_visible());
        EXPECT_FALSE(e.delete_button.get_visible());

        // An all-day event has no times to set, so the four time spins go insensitive and the
        // repeat row appears. Its hours stay insensitive until the repeat check is on as well.
        send(AppMsg::EditorAllDay{true});
        EXPECT_TRUE(e.all_day.get_active());
        for (gtk::SpinButton* s : {&e.start_hour, &e.start_minute, &e.end_hour, &e.end_minute})
            EXPECT_FALSE(s->get_sensitive());
        EXPECT_TRUE(e.repeat_row.get_visible());
        EXPECT_FALSE(e.repeat_hours.get_sensitive());
        EXPECT_EQ(e.repeat_hours.get_value(), 2);
        send(AppMsg::EditorRepeatAllDay{true});
        EXPECT_TRUE(e.repeat_hours.get_sensitive());
        send(AppMsg::EditorReminderEnabled{false});
        EXPECT_FALSE(e.reminder_minutes.get_sensitive());
        // The refresh writes model values into the widgets, which can fire their change signals.
        // Those writes must not come back as messages, or the program's own updates would pass for
        // the user's edits.
        EXPECT_TRUE(p.take_queued().empty());
        send(AppMsg::CancelEditor{});
        EXPECT_EQ(p.widgets().stack.get_visible_child_name(), "calendar");
        // Each language needs a popup of its own, built from its own configuration. The references
        // p and e are dead after this line.
        popup.reset();
    }
}

TEST_F(PopupTest, RefreshLeavesFieldsBeingEdited) {
    PopupComponent& p = start_popup();
    EditorWidgets& e = p.widgets().editor();
    send(AppMsg::OpenNewEvent{});
    // A spin with the keyboard focus keeps what the user is typing.
    e.start_hour.grab_focus();
    // The model now holds 15 while the focused spin still shows 9. Only the display is held back,
    // the value is not lost.
    send(AppMsg::EditorStartHour{15});
    EXPECT_EQ(e.start_hour.get_value(), 9);
    e.title_entry.grab_focus();
    // This message concerns the minutes only, yet the refresh it causes also brings the hour up to
    // 15, because the focus has left that spin.
    send(AppMsg::EditorStartMinute{30});
    EXPECT_EQ(e.start_hour.get_value(), 15);
    EXPECT_EQ(e.start_minute.get_value(), 30);

    // The entry the user types into is not rewritten: the cursor stays.
    e.title_entry.set_text("Lunch");
    // Delivers the typed text to the model first. Otherwise the model's title would still differ
    // from the entry at the next refresh, and the cursor check would not test an unchanged text.
    p.process_pending();
    e.title_entry.set_position(2);
    send(AppMsg::EditorAllDay{true});
    EXPECT_EQ(e.title_entry.get_position(), 2);
    // Unlike the focused spin, the focused entry is written when the model's title really differs
    // from its text. Keeping the cursor depends on that comparison, not on the focus.
    send(AppMsg::EditorTitle{"Brunch"});
    EXPECT_EQ(e.title_entry.get_text(), "Brunch");
}

TEST_F(PopupTest, SaveFromTheEditorShowsTheNewEvent) {
    PopupComponent& p = start_popup();
    AppWidgets& w = p.widgets();
    // A day far ahead, since a past one refuses new events, and one without other events, so the
    // saved event is the only row.
    send(AppMsg::SelectDay{ymd(2099, 3, 14)});
    send(AppMsg::OpenNewEvent{});
    w.editor().title_entry.set_text("Review");
    w.editor().start_hour.set_value(14);
    w.editor().end_hour.set_value(15);
    // Setting the widgets only queues edits. They are handed to the model here so that it holds
    // the title and both hours when the save comes.
    p.process_pending();
    send(AppMsg::SaveEditor{});
    EXPECT_EQ(w.stack.get_visible_child_name(), "calendar");
    EXPECT_EQ(button_for(w, ymd(2099, 3, 14)).get_label(), "14•");
    ASSERT_EQ(agenda_rows(w).size(), 1u);
    ASSERT_NE(agenda_rows(w)[0], nullptr);
    EXPECT_EQ(row_texts(agenda_rows(w)[0]), (std::vector<std::string>{"14:00", "│", "Review"}));
}

TEST_F(PopupTest, FailedSaveShowsOneErrorLineInTheEditor) {
    struct Case {
        const char* language;
        const char* line;
    };
    // Only the lead-in is translated; the error text after the colon is the same in both
    // languages.
    const Case cases[] = {
        {"en-US", "Could not save: configuration error: event title cannot be empty"},
        {"pt-BR", "Não foi possível salvar: configuration error: event title cannot be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        AppConfig config = events_on();
        config.locale.language = c.language;
        PopupComponent& p = start_popup(config);
        EditorWidgets& e = p.widgets().editor();
        send(AppMsg::OpenNewEvent{});
        EXPECT_FALSE(e.error_line.get_visible());
        // Measured while the error line is still hidden, as the width to compare with once it
        // shows.
        int natural_before = 0;
        gtk_widget_measure(GTK_WIDGET(e.view.gobj()), GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural_before, nullptr,
                           nullptr);

        // Three spaces: the entry is not empty, but the title counts as empty when saved. The
        // failed save must leave them as typed.
        e.title_entry.set_text("   ");
        p.process_pending();
        send(AppMsg::SaveEditor{});
        EXPECT_EQ(p.widgets().stack.get_visible_child_name(), "editor");
        EXPECT_EQ(e.title_entry.get_text(), "   ");
        EXPECT_TRUE(e.error_line.get_visible());
        EXPECT_EQ(e.error_line.get_text(), c.line);
        // The tooltip repeats the whole message, so it can be read even where the line has too
        // little room.
        EXPECT_EQ(e.error_line.get_tooltip_text(), c.line);
        EXPECT_TRUE(e.error_line.has_css_class("editor-error"));
        // However long the error, the line does not widen the card.
        int natural_after = 0;
        gtk_widget_measure(GTK_WIDGET(e.view.gobj()), GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural_after, nullptr,
                           nullptr);
        EXPECT_EQ(natural_after, natural_before);

        // Mended and saved: the editor closes; opened again, no error.
        e.title_entry.set_text("Lunch");
        p.process_pending();
        send(AppMsg::SaveEditor{});
        EXPECT_EQ(p.widgets().stack.get_visible_child_name(), "calendar");
        send(AppMsg::OpenNewEvent{});
        EXPECT_FALSE(e.error_line.get_visible());
        popup.reset();
    }
}

// The order is the contract with the expected lists. COMMAND and ARGS occur twice there, first for
// the terminal and then for the editor, and the ninth text is the tooltip of the events switch.
std::vector<std::string> settings_texts(SettingsWidgets& s) {
    return {s.title.get_text(),          s.font_family_caption.get_text(), s.font_size_caption.get_text(),
            s.theme_caption.get_text(),  s.language_caption.get_text(),    s.week_start_caption.get_text(),
            s.events_caption.get_text(), s.experimental_badge.get_text(),  s.events_switch.get_tooltip_text(),
            s.duration_caption.get_text(), s.reminder_caption.get_text(),  s.sync_caption.get_text(),
            s.terminal_command_caption.get_text(), s.terminal_args_caption.get_text(),
            s.editor_command_caption.get_text(), s.editor_args_caption.get_text(), s.open_config.get_label(),
            s.cancel.get_label(),        s.save.get_label()};
}

TEST_F(PopupTest, SettingsPageAndSaveSwitchesLanguage) {
    fs::create_directories(paths.system_themes_dir);
    // Empty sheets will do: the dropdown is checked for the theme's name, which is the file name
    // without ".css", and not for any styling.
    write_text(paths.system_themes_dir / "dark.css", "");
    write_text(paths.system_themes_dir / "light.css", "");
    set_active_theme(paths, "light");
    AppConfig config = events_on();
    config.appearance.font_family = "Iosevka";
    config.calendar.default_event_duration_minutes = 45;
    config.editor.command = "vim";
    config.editor.args = {"-n", "+1"};
    write_text(paths.events_enabled_file, "true\n");
    PopupComponent& p = start_popup(config);
    // Taken before the page is opened and used again after the save: the same page is rewritten in
    // the new language, not built anew, so the reference stays good.
    SettingsWidgets& s = p.widgets().settings_page();
    send(AppMsg::OpenSettings{});
    EXPECT_EQ(p.widgets().stack.get_visible_child_name(), "settings");
    EXPECT_EQ(settings_texts(s),
              (std::vector<std::string>{"Settings", "FONT FAMILY", "FONT SIZE", "THEME", "LANGUAGE", "WEEK STARTS",
                                        "Events", "Experimental", "May contain inconsistencies",
                                        "DEFAULT LENGTH (MIN)", "DEFAULT REMINDER (MIN)", "SYNC EVERY", "COMMAND",
                                        "ARGS", "COMMAND", "ARGS", "Edit config file", "CANCEL", "SAVE"}));
    EXPECT_EQ(s.font_family.get_text(), "Iosevka");
    EXPECT_EQ(s.font_size.get_value(), 12);
    EXPECT_EQ(dropdown_text(s.theme), "light");
    EXPECT_EQ(dropdown_text(s.language), "auto");
    EXPECT_EQ(dropdown_text(s.week_start), "monday");
    EXPECT_TRUE(s.events_switch.get_active());
    EXPECT_EQ(s.default_duration.get_value(), 45);
    EXPECT_EQ(s.editor_command.get_text(), "vim");
    // The separate arguments are shown in one entry, joined by spaces.
    EXPECT_EQ(s.editor_args.get_text(), "-n +1");
    // Filling the page from the configuration must not look like the user's edits, so no message
    // may be waiting.
    EXPECT_TRUE(p.take_queued().empty());

    select_dropdown_text(s.language, "pt-BR");
    // The choice reaches the model only here; saving then applies it to the calendar view at once,
    // without a restart of the popup.
    p.process_pending();
    send(AppMsg::SaveSettings{});
    AppWidgets& w = p.widgets();
    EXPECT_EQ(w.stack.get_visible_child_name(), "calendar");
    EXPECT_EQ(w.add_event.get_label(), "+ EVENTO");
    EXPECT_EQ(w.next_month.get_tooltip_text(), "Próximo mês");
    EXPECT_EQ(w.agenda_title.get_text(), format_day_title(Language::PtBr, local_today()));
    send(AppMsg::OpenSettings{});
    EXPECT_EQ(settings_texts(s),
              (std::vector<std::string>{"Configurações", "FAMÍLIA DA FONTE", "TAMANHO DA FONTE", "TEMA", "IDIOMA",
                                        "SEMANA COMEÇA", "Eventos", "Experimental", "Pode conter inconsistências",
                                        "DURAÇÃO PADRÃO (MIN)", "LEMBRETE PADRÃO (MIN)", "SINCRONIZAR A CADA",
                                        "COMANDO", "ARGUMENTOS", "COMANDO", "ARGUMENTOS",
                                        "Editar arquivo de configuração", "CANCELAR", "SALVAR"}));
    EXPECT_EQ(dropdown_text(s.language), "pt-BR");
    // Fixed at construction.
    EXPECT_EQ(s.back.get_tooltip_text(), "Back");
}

}  // namespace

// Calendars besides Local: each remote event's row carries its calendar's
// colour mark (none for a colour that is not one), a subscription's event
// opens read-only, and a new event offers the writable calendars.
TEST_F(PopupTest, RemoteCalendarsInTheDayListAndTheEditor) {
    int64_t work = 0, feed = 0, odd = 0;
    {
        // The inner block ends this store's life before the popup and the helpers open the same
        // database file. The ids are declared outside because the events and the checks need them.
        auto store = EventStore::open(paths.database_file);
        ASSERT_TRUE(store);
        auto account = add_account(*store, {"ann at example.org", "https://example.org/", "ann", "secret-service"});
        ASSERT_TRUE(account);
        work = *add_remote_calendar(*store, {*account, "Work", "https://example.org/w/", "#3366cc"});
        // A subscription belongs to no account, hence the nullopt. The colours cover three cases:
        // a hex value and rgb() each give a mark, while the next one is not a single colour and
        // gives none.
        feed = *add_remote_calendar(*store, {std::nullopt, "Holidays", "https://example.org/h.ics", "rgb(0, 160, 0)"});
        odd = *add_remote_calendar(*store, {*account, "Odd", "https://example.org/o/", "red; color: blue"});
    }
    store_event(paths, "Here", ymd(2099, 3, 14), 8, 0);
    auto store_in = [&](int64_t calendar, EventSource source, const char* title, int hour) {
        auto store = EventStore::open(paths.database_file);
        // The hour is meant as local time and stored as UTC, so the row order follows the hours
        // given here in any time zone.
        auto e = CalendarEvent::create(calendar, title, *local_to_utc(ymd(2099, 3, 14), hour, 0));
        e.source = source;
        return *store->upsert_event(e);
    };
    store_in(work, EventSource::CalDav, "Sprint", 9);
    const int64_t holiday = store_in(feed, EventSource::Ics, "Holiday", 10);
    store_in(odd, EventSource::CalDav, "Oddly coloured", 11);

    PopupComponent& p = start_popup();
    AppWidgets& w = p.widgets();
    send(AppMsg::SelectDay{ymd(2099, 3, 14)});
    auto rows = agenda_rows(w);
    ASSERT_EQ(rows.size(), 4u);
    // One entry per row in order of start: 8 local, 9 Work, 10 Holidays, 11 Odd. An empty string
    // means no mark; the others are class names made from the calendar's id.
    const std::string expected[] = {"", calendar_mark_class(work), calendar_mark_class(feed), ""};
    for (size_t i = 0; i < rows.size(); i++) {
        GtkWidget* line = gtk_button_get_child(GTK_BUTTON(row_child(rows[i])));
        // The mark stands before the time, so it is the first child of the line. Without one, the
        // first child is another widget that must lack the class.
        GtkWidget* first = gtk_widget_get_first_child(line);
        SCOPED_TRACE(i);
        EXPECT_EQ(gtk_widget_has_css_class(first, "calendar-mark"), !expected[i].empty());
        if (!expected[i].empty()) {
            EXPECT_TRUE(gtk_widget_has_css_class(first, expected[i].c_str()));
        }
    }

    EditorWidgets& e = w.editor();
    send(AppMsg::OpenEditEvent{holiday});
    EXPECT_TRUE(e.calendar_row.get_visible());
    EXPECT_EQ(e.calendar_name.get_text(), "Holidays");
    EXPECT_FALSE(e.calendar_choice.get_visible());
    EXPECT_TRUE(e.read_only_note.get_visible());
    EXPECT_EQ(e.read_only_note.get_text(), "FROM A SUBSCRIPTION: READ ONLY");
    EXPECT_EQ(e.title_entry.get_text(), "Holiday");
    // The title is made uneditable rather than insensitive, so its text can still be selected and
    // copied; the spins and checks below are insensitive.
    EXPECT_FALSE(gtk_editable_get_editable(GTK_EDITABLE(e.title_entry.gobj())));
    // The element type is spelled out because the pointers are to different widget classes, from
    // which no common type would be deduced.
    for (gtk::Widget* input : std::initializer_list<gtk::Widget*>{&e.start_hour, &e.end_minute, &e.all_day,
                                                                  &e.reminder_check, &e.reminder_hours})
        EXPECT_FALSE(input->get_sensitive());
    EXPECT_FALSE(e.save.get_visible());
    EXPECT_FALSE(e.delete_button.get_visible());
    send(AppMsg::CancelEditor{});

    send(AppMsg::Today{});
    send(AppMsg::OpenNewEvent{});
    // The same page served the read-only event just before, so everything that one hid or locked
    // has to be back for a new event.
    EXPECT_TRUE(e.calendar_row.get_visible());
    EXPECT_FALSE(e.calendar_name.get_visible());
    EXPECT_FALSE(e.read_only_note.get_visible());
    EXPECT_TRUE(e.save.get_visible());
    EXPECT_TRUE(gtk_editable_get_editable(GTK_EDITABLE(e.title_entry.gobj())));
    ASSERT_TRUE(e.calendar_choice.get_visible());
    GListModel* items = e.calendar_choice.get_model();
    ASSERT_EQ(g_list_model_get_n_items(items), 3u);  // Local, Work, Odd; never the subscription
    EXPECT_EQ(gtk::str(gtk_string_list_get_string(GTK_STRING_LIST(items), 1)), "Work");
    e.calendar_choice.set_selected(1);
    // Position 1 in the list must turn into the id of Work, not be sent as it is. The single
    // message also shows that filling the list queued nothing.
    EXPECT_EQ(queued_names(), std::vector<std::string>{"EditorCalendar(" + std::to_string(work) + ")"});
}

TEST_F(PopupTest, WithOnlyTheLocalCalendarTheEditorNamesNoCalendar) {
    PopupComponent& p = start_popup();
    EditorWidgets& e = p.widgets().editor();
    send(AppMsg::OpenNewEvent{});
    // No remote calendar is stored here, so there is nothing to choose between, and the row that
    // would name the calendar stays hidden.
    EXPECT_FALSE(e.calendar_row.get_visible());
    EXPECT_FALSE(e.read_only_note.get_visible());
}
