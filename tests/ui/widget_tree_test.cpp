// The widget tree as built: classes, fixed texts, ranges, pages, and the
// messages each input sends.
#include "calendar/month.hpp"
#include "gtk_fixture.hpp"
#include "ui/gtk/whole_pixel_bin.hpp"
#include "ui/gtk/view.hpp"

using namespace pellor;
using namespace pellor::test;

namespace {

// One row of the spin button table. The name goes into the failure trace, and upper and
// width_chars are the two properties that differ from button to button. What the buttons share,
// such as the lower bound of 0, is written once in the loop. The pointer owns nothing: the popup's
// widgets must outlive the table.
struct SpinShape {
    const char* name;
    gtk::SpinButton* spin;
    double upper;
    int width_chars;
};

TEST_F(PopupTest, WindowRootAndPages) {
    PopupComponent& p = start_popup();
    AppWidgets& w = p.widgets();
    gtk::Window& win = p.window();
    EXPECT_EQ(win.get_title(), "Pellor Calendar");
    EXPECT_FALSE(win.get_resizable());
    EXPECT_FALSE(win.get_decorated());
    EXPECT_TRUE(win.get_focusable());
    EXPECT_TRUE(win.has_css_class("pellor-calendar-window"));
    EXPECT_TRUE(win.get_visible());
    // The card sits in the window through the whole-pixel bin.
    EXPECT_TRUE(is_whole_pixel_bin(win.get_child()));
    // An ancestor check rather than equality, so the bin may put further widgets between itself
    // and the root.
    EXPECT_TRUE(gtk_widget_is_ancestor(GTK_WIDGET(w.root.gobj()), win.get_child()));

    EXPECT_TRUE(w.root.has_css_class("pellor-calendar"));
    int width = 0, height = 0;
    w.root.get_size_request(width, height);
    EXPECT_EQ(width, 398);
    // In GTK -1 means that no height is requested, so the card is fixed at 398 wide while its
    // height follows the content.
    EXPECT_EQ(height, -1);
    EXPECT_TRUE(w.stack.has_css_class("content-stack"));
    // The stack takes the width of its widest page but the height of the visible one, so changing
    // pages may change the card's height without changing its width.
    EXPECT_TRUE(w.stack.get_hhomogeneous());
    EXPECT_FALSE(w.stack.get_vhomogeneous());
    EXPECT_EQ(w.stack.get_child_by_name("calendar"), GTK_WIDGET(w.calendar_view.gobj()));
    EXPECT_EQ(w.stack.get_visible_child_name(), "calendar");
    // The other pages are built and join the stack the first time they are
    // shown, once.
    EXPECT_FALSE(w.editor_built());
    // These checks come before any use of editor() or settings_page(). Other tests here reach
    // those widgets through the accessors without opening a page, so calling them first could
    // spoil the result.
    EXPECT_FALSE(w.settings_built());
    EXPECT_EQ(w.stack.get_child_by_name("editor"), nullptr);
    EXPECT_EQ(w.stack.get_child_by_name("settings"), nullptr);
    // Round one opens pages that do not exist yet, and round two opens them again. In both, the
    // child found by name must be the very widget the accessor returns, so a rebuilt page left out
    // of the stack would show up in the second round.
    for (int round = 0; round < 2; round++) {
        send(AppMsg::OpenSettings{});
        // The settings page joins the stack as its scroller, with the view inside it, while the
        // editor joins as its view directly. A lookup that compares with settings_page().view
        // would fail.
        EXPECT_EQ(w.stack.get_child_by_name("settings"), GTK_WIDGET(w.settings_page().scroll.gobj()));
        EXPECT_EQ(w.stack.get_visible_child_name(), "settings");
        send(AppMsg::CancelSettings{});
        send(AppMsg::OpenNewEvent{});
        EXPECT_EQ(w.stack.get_child_by_name("editor"), GTK_WIDGET(w.editor().view.gobj()));
        EXPECT_EQ(w.stack.get_visible_child_name(), "editor");
        send(AppMsg::CancelEditor{});
        EXPECT_EQ(w.stack.get_visible_child_name(), "calendar");
    }
    EXPECT_TRUE(w.editor().view.has_css_class("event-editor"));
    EXPECT_TRUE(w.settings_page().view.has_css_class("event-editor"));
    EXPECT_TRUE(w.settings_page().view.has_css_class("settings-view"));
    EXPECT_TRUE(p.serves_instance_socket());
}

TEST_F(PopupTest, HeaderGridAndAgendaAsBuilt) {
    PopupComponent& p = start_popup();
    AppWidgets& w = p.widgets();
    struct Nav {
        gtk::Button* button;
        const char* label;
        const char* tooltip;
    };
    // The labels are symbols, so the tooltips carry the readable text. The tooltips are
    // translated, and these English ones hold for the default configuration; the Portuguese test
    // checks one of the others.
    for (const Nav& n : {Nav{&w.previous_year, "‹‹", "Previous year"}, Nav{&w.previous_month, "‹", "Previous month"},
                         Nav{&w.today, "●", "Today"}, Nav{&w.next_month, "›", "Next month"},
                         Nav{&w.next_year, "››", "Next year"}}) {
        EXPECT_EQ(n.button->get_label(), n.label);
        EXPECT_EQ(n.button->get_tooltip_text(), n.tooltip);
        EXPECT_TRUE(n.button->has_css_class("nav-button"));
    }
    EXPECT_TRUE(w.today.has_css_class("today-button"));
    EXPECT_EQ(w.settings.get_icon_name(), "preferences-system-symbolic");
    EXPECT_TRUE(w.settings.has_css_class("settings-button"));
    EXPECT_TRUE(w.month_title.has_css_class("calendar-title"));
    EXPECT_TRUE(w.month_title.get_hexpand());

    // Monday comes first under the default configuration. The names fill grid row 0, which is why
    // the day cells below start at row 1.
    const char* monday_first[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    for (int col = 0; col < 7; col++) {
        GtkWidget* label = w.grid.get_child_at(col, 0);
        // Fatal on purpose: if the cell is empty or holds another widget, the test stops here
        // instead of casting it to a label on the next line.
        ASSERT_TRUE(GTK_IS_LABEL(label));
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), monday_first[col]);
        EXPECT_TRUE(gtk_widget_has_css_class(label, "weekday"));
    }
    // Six weeks of seven days, filled row by row below the header. Index 17, for example, belongs
    // in column 17 % 7 = 3 and row 17 / 7 + 1 = 3. Comparing pointers ties the array order to the
    // grid position, which code that finds a cell by index relies on.
    for (int i = 0; i < 42; i++) {
        EXPECT_EQ(w.grid.get_child_at(i % 7, i / 7 + 1), GTK_WIDGET(w.day_buttons[static_cast<size_t>(i)].gobj()));
        EXPECT_TRUE(w.day_buttons[static_cast<size_t>(i)].has_css_class("day"));
    }
    EXPECT_TRUE(w.grid.get_column_homogeneous());
    EXPECT_TRUE(w.agenda_separator.has_css_class("agenda-separator"));
    EXPECT_TRUE(w.agenda_header.has_css_class("agenda-header"));
    EXPECT_TRUE(w.add_event.has_css_class("add-event"));
    EXPECT_TRUE(w.agenda_scroll.has_css_class("agenda-scroll"));
    // The agenda's content height is bounded from 74 to 128 pixels, so a long day scrolls instead
    // of stretching the popup. The settings page below has its own, much narrower bounds.
    EXPECT_EQ(w.agenda_scroll.get_min_content_height(), 74);
    EXPECT_EQ(w.agenda_scroll.get_max_content_height(), 128);
    EXPECT_EQ(w.agenda.get_selection_mode(), GTK_SELECTION_NONE);
    EXPECT_TRUE(w.agenda.has_css_class("agenda"));
    EXPECT_EQ(w.settings_page().scroll.get_min_content_height(), 620);
    EXPECT_EQ(w.settings_page().scroll.get_max_content_height(), 640);
    // With overlay scrolling off, the scrollbar gets its own space beside the form instead of
    // being drawn over the fields.
    EXPECT_FALSE(w.settings_page().scroll.get_overlay_scrolling());
}

TEST_F(PopupTest, SpinRangesAndDropDownItems) {
    PopupComponent& p = start_popup();
    EditorWidgets& e = p.widgets().editor();
    SettingsWidgets& s = p.widgets().settings_page();
    // The width follows the digits of the upper bound: 23, 59 and 32 need two characters and 1440
    // needs four. A range that grows by a digit needs its width changed as well.
    const SpinShape spins[] = {
        {"start hour", &e.start_hour, 23, 2},         {"start minute", &e.start_minute, 59, 2},
        {"end hour", &e.end_hour, 23, 2},             {"end minute", &e.end_minute, 59, 2},
        {"reminder hours", &e.reminder_hours, 23, 2}, {"reminder minutes", &e.reminder_minutes, 59, 2},
        {"repeat hours", &e.repeat_hours, 23, 2},     {"repeat minutes", &e.repeat_minutes, 59, 2},
        {"font size", &s.font_size, 32, 2},           {"default length", &s.default_duration, 1440, 4},
        {"default reminder", &s.default_reminder, 1440, 4}, {"sync interval", &s.sync_interval, 1440, 4},
    };
    for (const SpinShape& shape : spins) {
        // All rows share the same assertion lines, so without this trace a failure would not tell
        // which button it came from.
        SCOPED_TRACE(shape.name);
        GtkAdjustment* adj = shape.spin->get_adjustment();
        EXPECT_EQ(gtk_adjustment_get_lower(adj), 0);
        EXPECT_EQ(gtk_adjustment_get_upper(adj), shape.upper);
        EXPECT_EQ(gtk_adjustment_get_step_increment(adj), 1);
        EXPECT_EQ(gtk_adjustment_get_page_increment(adj), 10);
        // The largest value a GTK adjustment can reach is its upper bound minus its page size.
        // With a page size of 0 an hour field can reach 23; with a page size of 1 it would stop at
        // 22.
        EXPECT_EQ(gtk_adjustment_get_page_size(adj), 0);
        EXPECT_EQ(shape.spin->get_width_chars(), shape.width_chars);
        EXPECT_TRUE(shape.spin->get_numeric());
        EXPECT_TRUE(shape.spin->get_snap_to_ticks());
        EXPECT_EQ(shape.spin->get_digits(), 0u);
        // Typed text that is no number within the range is dropped and the previous value shown
        // again. A value set from code goes through the adjustment and is clamped instead, as the
        // 40 that becomes 32 in the inputs test shows.
        EXPECT_EQ(shape.spin->get_update_policy(), GTK_UPDATE_IF_VALID);
        EXPECT_TRUE(shape.spin->has_css_class("editor-entry"));
        EXPECT_TRUE(shape.spin->has_css_class("number-entry"));
    }
    EXPECT_EQ(e.start_caption.get_width_chars(), 12);
    EXPECT_EQ(e.title_caption.get_width_chars(), 9);
    EXPECT_EQ(s.font_family_caption.get_width_chars(), 14);
    // The call fills both numbers, but just the width is fixed by this test.
    int w = 0, h = 0;
    e.reminder_check.get_size_request(w, h);
    EXPECT_EQ(w, 102);

    select_dropdown_text(s.language, "pt-BR");
    EXPECT_EQ(dropdown_text(s.language), "pt-BR");
    select_dropdown_text(s.week_start, "friday");  // unknown: the first item
    EXPECT_EQ(dropdown_text(s.week_start), "monday");
    select_dropdown_text(s.theme, "anything");  // no themes installed: empty list
    EXPECT_EQ(dropdown_text(s.theme), "");
    EXPECT_EQ(s.experimental_badge.get_text(), "Experimental");
    EXPECT_TRUE(s.experimental_badge.has_css_class("experimental-badge"));
    EXPECT_EQ(s.sync_unit.get_text(), "M");
    EXPECT_EQ(s.terminal_heading.get_text(), "TERMINAL");
    EXPECT_EQ(s.editor_heading.get_text(), "EDITOR");
}

TEST_F(PopupTest, SundayStartInPortuguese) {
    // Language and week start are set before the popup is started, because the header labels are
    // written while it is being built.
    AppConfig config = events_on();
    config.locale.language = "pt-BR";
    config.calendar.week_start = "sunday";
    PopupComponent& p = start_popup(config);
    AppWidgets& w = p.widgets();
    const char* expected[] = {"DOM", "SEG", "TER", "QUA", "QUI", "SEX", "SÁB"};
    for (int col = 0; col < 7; col++)
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w.grid.get_child_at(col, 0))), expected[col]);
    // The count starts with Monday as 0, so Sunday is 6. After the switch to a Monday start below,
    // the same cell must give 0.
    EXPECT_EQ(weekday_from_monday(*day_button_date(w.day_buttons[0])), 6);  // a Sunday
    EXPECT_EQ(w.previous_year.get_tooltip_text(), "Ano anterior");
    EXPECT_EQ(w.add_event.get_label(), "+ EVENTO");
    EXPECT_EQ(w.editor().back.get_tooltip_text(), "Voltar");

    // A week start changed later reorders the cells, not the header.
    send(AppMsg::OpenSettings{});
    send(AppMsg::SettingsWeekStart{"monday"});
    send(AppMsg::SaveSettings{});
    EXPECT_EQ(weekday_from_monday(*day_button_date(w.day_buttons[0])), 0);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w.grid.get_child_at(0, 0))), "DOM");
}

// Each loop step expects exactly one name, so the test depends on queued_names() emptying the
// queue as it reads it. The first call throws away whatever starting the popup queued; without it
// those names would be counted with the first click.
TEST_F(PopupTest, ButtonsSendTheirMessages) {
    PopupComponent& p = start_popup();
    AppWidgets& w = p.widgets();
    (void)queued_names();
    struct Click {
        gtk::Button* button;
        const char* message;
    };
    // The editor and settings buttons are clicked without their pages having been opened. On both
    // pages the back button sends the same message as cancel.
    const Click clicks[] = {
        {&w.previous_year, "PreviousYear"},         {&w.previous_month, "PreviousMonth"},
        {&w.next_month, "NextMonth"},               {&w.next_year, "NextYear"},
        {&w.today, "Today"},                        {&w.add_event, "OpenNewEvent"},
        {&w.settings, "OpenSettings"},              {&w.editor().back, "CancelEditor"},
        {&w.editor().cancel, "CancelEditor"},         {&w.editor().save, "SaveEditor"},
        {&w.editor().delete_button, "DeleteEvent"},   {&w.settings_page().back, "CancelSettings"},
        {&w.settings_page().cancel, "CancelSettings"}, {&w.settings_page().save, "SaveSettings"},
        {&w.settings_page().open_config, "OpenConfig"},
    };
    for (const Click& c : clicks) {
        click(*c.button);
        EXPECT_EQ(queued_names(), std::vector<std::string>{c.message});
    }
    // The date is read from the button itself before the click, so the test does not depend on
    // today's month. This message carries a value, and debug_string prints it, so a click that
    // sends the wrong day fails too.
    Date shown = *day_button_date(w.day_buttons[17]);
    click(w.day_buttons[17]);
    EXPECT_EQ(queued_names(), std::vector<std::string>{debug_string(AppMsg::SelectDay{shown})});
}

// Covers both directions between form and messages. Opening a page writes values into the widgets,
// which fires their change signals, and those must not come back as messages. Changes made
// afterwards must each be reported, in order.
TEST_F(PopupTest, InputsSendMessagesAndTheRefreshSendsNone) {
    PopupComponent& p = start_popup();
    EditorWidgets& e = p.widgets().editor();
    SettingsWidgets& s = p.widgets().settings_page();
    send(AppMsg::OpenNewEvent{});
    EXPECT_TRUE(queued_names().empty());  // the refresh wrote the form without echoes

    e.title_entry.set_text("Lunch");
    e.start_hour.set_value(11);
    e.reminder_minutes.set_value(45);
    e.all_day.set_active(true);
    e.repeat_check.set_active(true);
    // The vectors are compared whole, so an extra message, a missing one or a different order
    // fails. Setting the reminder minutes, for instance, must not also report the reminder hours.
    EXPECT_EQ(queued_names(), (std::vector<std::string>{"EditorTitle(\"Lunch\")", "EditorStartHour(11)",
                                                        "EditorReminderMinutes(45)", "EditorAllDay(true)",
                                                        "EditorRepeatAllDay(true)"}));

    send(AppMsg::OpenSettings{});
    EXPECT_TRUE(queued_names().empty());
    // Setting the text of a filled entry first deletes the old text and then inserts the new, and
    // each step reports a change. Hence the two font family messages below, the first with an
    // empty string. The title above and the editor arguments were empty, so they report once.
    s.font_family.set_text("Iosevka");
    s.font_size.set_value(40);  // beyond the range: the spin stops at 32
    s.default_duration.set_value(90);
    s.sync_interval.set_value(5);
    select_dropdown_text(s.language, "pt-BR");
    s.events_switch.set_active(false);
    // The two spaces must arrive unchanged: the message carries the text as typed, not a list of
    // split arguments.
    s.editor_args.set_text("-n  +1");
    EXPECT_EQ(queued_names(),
              (std::vector<std::string>{"SettingsFontFamily(\"\")", "SettingsFontFamily(\"Iosevka\")", "SettingsFontSize(32)",
                                        "SettingsDefaultDuration(90)", "SettingsSyncInterval(5)",
                                        "SettingsLanguage(\"pt-BR\")", "SettingsShowEvents(false)",
                                        "SettingsEditorArgs(\"-n  +1\")"}));
}

}  // namespace
