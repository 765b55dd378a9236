/*
 * Builds the popup's widgets: the month page at once, the event editor and the settings page when
 * first asked for. The widgets are members of the structs passed in, and the helpers style them
 * while the page builders append them in display order. build_widget_tree has to run first, since
 * it stores the language and theme names that editor() and settings_page() read later. Those two
 * build their page once, pass it to the wiring callback if one is set, and return the same object
 * from then on. Much of the text, such as the editor's captions, is not set here, and no signal is
 * connected here.
 */
#include "ui/gtk/widgets.hpp"

#include "calendar/month.hpp"
#include "i18n/texts.hpp"

namespace pellor {

namespace {

// Shared by vbox and hbox. A null css_class leaves the box with whatever classes it already has.
void box(gtk::Box& b, GtkOrientation orientation, int spacing, const char* css_class = nullptr) {
    b.set_orientation(orientation);
    b.set_spacing(spacing);
    if (css_class) b.add_css_class(css_class);
}
void vbox(gtk::Box& b, int spacing, const char* css_class = nullptr) {
    box(b, GTK_ORIENTATION_VERTICAL, spacing, css_class);
}
void hbox(gtk::Box& b, int spacing, const char* css_class = nullptr) {
    box(b, GTK_ORIENTATION_HORIZONTAL, spacing, css_class);
}

void row(gtk::Box& b) { hbox(b, 8, "editor-row"); }

// An empty box that takes the free width of its row, so the children appended after it end up at
// the right edge. It works only between or before siblings in a horizontal box.
void spacer(gtk::Box& b) {
    hbox(b, 0);
    b.set_hexpand(true);
}

// The width is a minimum in characters, which makes the fields after captions of one page start at
// the same x. A longer translation still widens its own caption and moves that row's field.
void caption(gtk::Label& l, int width_chars) {
    l.add_css_class("editor-label");
    l.set_xalign(0);
    l.set_width_chars(width_chars);
}
void editor_caption(gtk::Label& l) { caption(l, 9); }
void settings_caption(gtk::Label& l) { caption(l, 14); }

void section_heading(gtk::Label& l, const char* text) {
    l.set_text(text);
    l.add_css_class("editor-section");
    l.set_xalign(0);
}

// A whole-number field from 0 to `maximum`, both included, in steps of 1 or pages of 10. With
// GTK_UPDATE_IF_VALID a typed number out of range is dropped, not clamped: in a minute field
// holding 30, typing 75 brings back 30, where the default policy would give 59. `width_chars`
// should cover the digits of `maximum`.
void number_spin(gtk::SpinButton& s, double maximum, int width_chars = 2) {
    s.set_adjustment(gtk_adjustment_new(0, 0, maximum, 1, 10, 0));
    s.set_climb_rate(1);
    s.set_digits(0);
    s.add_css_class("editor-entry");
    s.add_css_class("number-entry");
    s.set_numeric(true);
    s.set_snap_to_ticks(true);
    s.set_update_policy(GTK_UPDATE_IF_VALID);
    s.set_width_chars(width_chars);
    // Start alignment without expansion keeps the field as wide as its digits; otherwise it would
    // stretch when placed directly in a vertical page, as the font size is.
    s.set_halign(GTK_ALIGN_START);
    s.set_hexpand(false);
    s.set_value(0);
}

void text_entry(gtk::Entry& e) { e.add_css_class("editor-entry"); }
void check(gtk::CheckButton& c) { c.add_css_class("editor-check"); }
void action_button(gtk::Button& b, const char* extra_class = nullptr) {
    b.add_css_class("editor-action");
    if (extra_class) b.add_css_class(extra_class);
}
void value_label(gtk::Label& l) {
    l.add_css_class("editor-value");
    l.set_xalign(0);
}

void nav_button(gtk::Button& b, const char* label, const char* tooltip) {
    b.set_label(label);
    b.add_css_class("nav-button");
    b.set_tooltip_text(tooltip);
}

// The caller makes the list and keeps its own reference in a member, so strings added to or
// removed from that list later show up in the dropdown without setting a new model.
void dropdown(gtk::DropDown& d, const gtk::Ref<GtkStringList>& items) {
    d.set_model(G_LIST_MODEL(items.get()));
    d.add_css_class("editor-dropdown");
}

// Lays out header, day grid and agenda from top to bottom. The weekday headings are written here
// and depend on `week_start`, so a change of that setting does not reach them unless they are set
// again. The day buttons get a place and a class but no number or date.
void build_calendar_page(AppWidgets& w, Language lang, std::string_view week_start) {
    vbox(w.calendar_view, 10, "calendar-view");
    w.calendar_view.set_vexpand(false);

    hbox(w.calendar_header, 4, "calendar-header");
    nav_button(w.previous_year, "‹‹", tr(lang, TextKey::previous_year_tooltip));
    nav_button(w.previous_month, "‹", tr(lang, TextKey::previous_month_tooltip));
    w.month_title.set_xalign(0);
    w.month_title.set_hexpand(true);
    w.month_title.add_css_class("calendar-title");
    nav_button(w.today, "●", tr(lang, TextKey::today_tooltip));
    w.today.add_css_class("today-button");
    nav_button(w.next_month, "›", tr(lang, TextKey::next_month_tooltip));
    nav_button(w.next_year, "››", tr(lang, TextKey::next_year_tooltip));
    // Set up by hand because nav_button would give it a text label, and this button shows an icon.
    w.settings.set_icon_name(kSettingsIconName);
    w.settings.add_css_class("nav-button");
    w.settings.add_css_class("settings-button");
    w.settings.set_tooltip_text(tr(lang, TextKey::settings_tooltip));
    // The element type is spelled out because the list mixes buttons and a label, from which no
    // common pointer type can be deduced. The order is the order on screen.
    for (gtk::Widget* child : std::initializer_list<gtk::Widget*>{&w.previous_year, &w.previous_month, &w.month_title,
                                                                   &w.today, &w.next_month, &w.next_year, &w.settings})
        w.calendar_header.append(*child);
    w.calendar_view.append(w.calendar_header);

    w.grid.set_row_spacing(2);
    w.grid.set_column_spacing(2);
    w.grid.set_column_homogeneous(true);
    w.grid.add_css_class("calendar-grid");
    bool sunday_first = week_starts_on_sunday(week_start);
    for (int col = 0; col < 7; col++) {
        // Columns are turned into Monday-based weekdays. With Sunday first, column 0 gives (0 + 6)
        // % 7 = 6, Sunday, column 1 gives 0, Monday, and column 6 gives 5, Saturday. With Monday
        // first the column is the weekday.
        int weekday = sunday_first ? (col + 6) % 7 : col;  // Monday = 0
        gtk::Label& l = w.weekday_labels[static_cast<size_t>(col)];
        l.set_text(weekday_header_name(lang, weekday));
        l.add_css_class("weekday");
        l.set_xalign(0.5);
        w.grid.attach(l, col, 0);
    }
    // Six weeks of seven days, since a 31-day month starting in the last column needs 6 + 31 = 37
    // cells, more than five weeks hold.
    for (int i = 0; i < 42; i++) {
        gtk::Button& b = w.day_buttons[static_cast<size_t>(i)];
        b.add_css_class("day");
        // Row 0 belongs to the weekday names, hence the + 1: button 0 sits at column 0, row 1,
        // button 8 at column 1, row 2, and button 41 at column 6, row 6. The index therefore runs
        // in reading order, and code that fills the buttons with dates has to follow it.
        w.grid.attach(b, i % 7, i / 7 + 1);
    }
    w.calendar_view.append(w.grid);

    w.agenda_separator.set_orientation(GTK_ORIENTATION_HORIZONTAL);
    w.agenda_separator.add_css_class("agenda-separator");
    w.calendar_view.append(w.agenda_separator);

    hbox(w.agenda_header, 6, "agenda-header");
    w.agenda_title.set_xalign(0);
    w.agenda_title.set_hexpand(true);
    w.agenda_title.add_css_class("agenda-title");
    w.add_event.set_label(tr(lang, TextKey::add_event_button));
    w.add_event.set_tooltip_text(tr(lang, TextKey::add_event_button));
    w.add_event.add_css_class("add-event");
    w.agenda_header.append(w.agenda_title);
    w.agenda_header.append(w.add_event);
    w.calendar_view.append(w.agenda_header);

    w.agenda_scroll.add_css_class("agenda-scroll");
    // No horizontal scrolling, so the rows must fit the card's width. The height follows the
    // content between the two limits below, and a longer agenda scrolls instead of making the
    // popup taller.
    w.agenda_scroll.set_policy(GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    w.agenda_scroll.set_min_content_height(74);
    w.agenda_scroll.set_max_content_height(128);
    w.agenda.add_css_class("agenda");
    // A clicked row does not stay selected.
    w.agenda.set_selection_mode(GTK_SELECTION_NONE);
    w.agenda_scroll.set_child(w.agenda);
    w.calendar_view.append(w.agenda_scroll);
}

// Sets up structure and style only; `lang` is used just for the back button's tooltip. Rows that
// depend on the state of the form start hidden, and whoever fills the page has to show them.
void build_editor_page(EditorWidgets& e, Language lang) {
    vbox(e.view, 10, "event-editor");

    hbox(e.header, 6, "editor-header");
    nav_button(e.back, "‹", tr(lang, TextKey::back_tooltip));
    e.title.add_css_class("editor-title");
    e.title.set_xalign(0);
    e.title.set_hexpand(true);
    e.header.append(e.back);
    e.header.append(e.title);
    e.view.append(e.header);

    editor_caption(e.title_caption);
    text_entry(e.title_entry);
    e.view.append(e.title_caption);
    e.view.append(e.title_entry);

    row(e.date_row);
    editor_caption(e.date_caption);
    value_label(e.date_value);
    e.date_row.append(e.date_caption);
    e.date_row.append(e.date_value);
    e.view.append(e.date_row);

    row(e.calendar_row);
    editor_caption(e.calendar_caption);
    value_label(e.calendar_name);
    e.calendar_name.set_ellipsize(PANGO_ELLIPSIZE_END);
    // Starts empty, as the calendars are not known to this function. The member keeps the list
    // reachable for filling later.
    e.calendar_items = gtk::string_list({});
    dropdown(e.calendar_choice, e.calendar_items);
    e.calendar_choice.set_hexpand(true);
    e.calendar_row.append(e.calendar_caption);
    // The row holds both a plain name and a dropdown for the calendar. Both are left visible here,
    // so showing the row alone shows the two side by side.
    e.calendar_row.append(e.calendar_name);
    e.calendar_row.append(e.calendar_choice);
    e.calendar_row.set_visible(false);
    e.view.append(e.calendar_row);
    value_label(e.read_only_note);
    e.read_only_note.add_css_class("editor-read-only");
    e.read_only_note.set_xalign(0);
    e.read_only_note.set_visible(false);
    e.view.append(e.read_only_note);

    // One "caption hour : minute" row, used for start and end alike. It only fills the row; the
    // caller appends it to the page.
    auto time_row = [](gtk::Box& r, gtk::Label& cap, gtk::SpinButton& hour, gtk::Label& sep, gtk::SpinButton& minute) {
        row(r);
        editor_caption(cap);
        // Replaces the 9 characters editor_caption has just set, so it must come after that call.
        cap.set_width_chars(12);
        number_spin(hour, 23);
        sep.set_text(":");
        sep.add_css_class("time-separator");
        number_spin(minute, 59);
        r.append(cap);
        r.append(hour);
        r.append(sep);
        r.append(minute);
    };
    time_row(e.start_row, e.start_caption, e.start_hour, e.start_separator, e.start_minute);
    e.view.append(e.start_row);
    time_row(e.end_row, e.end_caption, e.end_hour, e.end_separator, e.end_minute);
    e.view.append(e.end_row);

    check(e.all_day);
    e.view.append(e.all_day);

    row(e.recurrence_row);
    editor_caption(e.recurrence_caption);
    // Empty for now, like the calendar list: the choices are not filled in here.
    e.recurrence_items = gtk::string_list({});
    dropdown(e.recurrence, e.recurrence_items);
    e.recurrence.set_hexpand(true);
    e.recurrence_row.append(e.recurrence_caption);
    e.recurrence_row.append(e.recurrence);
    e.view.append(e.recurrence_row);

    editor_caption(e.location_caption);
    text_entry(e.location_entry);
    e.view.append(e.location_caption);
    e.view.append(e.location_entry);
    editor_caption(e.description_caption);
    text_entry(e.description_entry);
    e.view.append(e.description_caption);
    e.view.append(e.description_entry);

    row(e.reminder_row);
    check(e.reminder_check);
    // The same minimum width as the repeat check below, so the number fields of both rows line up
    // as long as neither label needs more than 102 pixels.
    e.reminder_check.set_size_request(102, -1);
    value_label(e.reminder_hours_unit);
    number_spin(e.reminder_hours, 23);
    value_label(e.reminder_minutes_unit);
    number_spin(e.reminder_minutes, 59);
    value_label(e.reminder_before);
    // Each unit label comes before its number field, and the closing label ends the row.
    for (gtk::Widget* child : std::initializer_list<gtk::Widget*>{&e.reminder_check, &e.reminder_hours_unit,
                                                                   &e.reminder_hours, &e.reminder_minutes_unit,
                                                                   &e.reminder_minutes, &e.reminder_before})
        e.reminder_row.append(*child);
    e.view.append(e.reminder_row);

    row(e.repeat_row);
    check(e.repeat_check);
    e.repeat_check.set_size_request(102, -1);
    value_label(e.repeat_hours_unit);
    number_spin(e.repeat_hours, 23);
    value_label(e.repeat_minutes_unit);
    number_spin(e.repeat_minutes, 59);
    for (gtk::Widget* child : std::initializer_list<gtk::Widget*>{&e.repeat_check, &e.repeat_hours_unit,
                                                                   &e.repeat_hours, &e.repeat_minutes_unit,
                                                                   &e.repeat_minutes})
        e.repeat_row.append(*child);
    e.view.append(e.repeat_row);

    // One line whatever the error says, never wider than the card: the
    // tooltip and the log hold it whole.
    e.error_line.add_css_class("editor-error");
    e.error_line.set_xalign(0);
    e.error_line.set_ellipsize(PANGO_ELLIPSIZE_END);
    // Ellipsizing lowers only the minimum width; a long message would still ask for its full
    // natural width and could widen the popup. This caps that request at about 40 characters.
    gtk_label_set_max_width_chars(e.error_line.gobj(), 40);
    e.error_line.set_visible(false);
    e.view.append(e.error_line);

    // The choice between one occurrence and the whole series, hidden until refresh_editor is given
    // a question. It stands directly above the action row, whose save and delete buttons it
    // replaces.
    hbox(e.scope_row, 8, "editor-scope");
    value_label(e.scope_question);
    e.scope_question.set_hexpand(true);
    action_button(e.this_occurrence, "editor-save");
    action_button(e.all_occurrences, "editor-save");
    e.scope_row.append(e.scope_question);
    e.scope_row.append(e.this_occurrence);
    e.scope_row.append(e.all_occurrences);
    e.scope_row.set_visible(false);
    e.view.append(e.scope_row);

    hbox(e.actions, 8, "editor-actions");
    action_button(e.delete_button, "editor-delete");
    // Keeps delete at the left edge, away from cancel and save at the right.
    spacer(e.actions_spacer);
    action_button(e.cancel);
    action_button(e.save, "editor-save");
    e.actions.append(e.delete_button);
    e.actions.append(e.actions_spacer);
    e.actions.append(e.cancel);
    e.actions.append(e.save);
    e.view.append(e.actions);
}

// The page is a scrolled window around `view`, so `scroll` is the widget to put in the stack and
// `view` the one to append to. `themes` becomes the theme list as given, in the same order.
void build_settings_page(SettingsWidgets& s, Language lang, const std::vector<std::string>& themes) {
    s.scroll.add_css_class("settings-scroll");
    // The scroll bar gets its own room beside the fields instead of being drawn over them.
    s.scroll.set_overlay_scrolling(false);
    s.scroll.set_policy(GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    s.scroll.set_min_content_height(620);
    s.scroll.set_max_content_height(640);
    vbox(s.view, 10, "event-editor");
    s.view.add_css_class("settings-view");
    s.scroll.set_child(s.view);

    hbox(s.header, 6, "editor-header");
    nav_button(s.back, "‹", tr(lang, TextKey::back_tooltip));
    s.title.add_css_class("editor-title");
    s.title.set_xalign(0);
    s.title.set_hexpand(true);
    s.header.append(s.back);
    s.header.append(s.title);
    s.view.append(s.header);

    settings_caption(s.font_family_caption);
    text_entry(s.font_family);
    s.view.append(s.font_family_caption);
    s.view.append(s.font_family);

    settings_caption(s.font_size_caption);
    number_spin(s.font_size, 32, 2);
    s.view.append(s.font_size_caption);
    s.view.append(s.font_size);

    settings_caption(s.theme_caption);
    s.theme_items = gtk::string_list(themes);
    dropdown(s.theme, s.theme_items);
    s.view.append(s.theme_caption);
    s.view.append(s.theme);

    settings_caption(s.language_caption);
    // These strings are the items' text, which dropdown_text returns as it stands, so they are not
    // translated. select_dropdown_text falls back to item 0 for a text it does not find, which
    // makes the order matter: here that is "auto", in the next list "monday".
    s.language_items = gtk::string_list({"auto", "en-US", "pt-BR"});
    dropdown(s.language, s.language_items);
    s.view.append(s.language_caption);
    s.view.append(s.language);

    settings_caption(s.week_start_caption);
    s.week_start_items = gtk::string_list({"monday", "sunday"});
    dropdown(s.week_start, s.week_start_items);
    s.view.append(s.week_start_caption);
    s.view.append(s.week_start);

    row(s.events_row);
    settings_caption(s.events_caption);
    spacer(s.events_spacer);
    s.experimental_badge.set_text(tr(lang, TextKey::experimental_badge));
    s.experimental_badge.add_css_class("experimental-badge");
    s.events_switch.add_css_class("editor-switch");
    // Centred in the row rather than stretched to its height.
    s.experimental_badge.set_valign(GTK_ALIGN_CENTER);
    s.events_switch.set_valign(GTK_ALIGN_CENTER);
    s.experimental_badge.set_tooltip_text(tr(lang, TextKey::experimental_tooltip));
    s.events_switch.set_tooltip_text(tr(lang, TextKey::experimental_tooltip));
    s.events_row.append(s.events_caption);
    s.events_row.append(s.events_spacer);
    s.events_row.append(s.experimental_badge);
    s.events_row.append(s.events_switch);
    s.view.append(s.events_row);

    // Unlike the editor's time_row, this also appends the row to the page, so the order of the
    // calls below is the order on screen.
    auto spin_row = [&](gtk::Box& r, gtk::Label& cap, gtk::SpinButton& spin) {
        row(r);
        settings_caption(cap);
        number_spin(spin, 1440, 4);
        r.append(cap);
        r.append(spin);
        s.view.append(r);
    };
    spin_row(s.duration_row, s.duration_caption, s.default_duration);
    spin_row(s.reminder_row, s.reminder_caption, s.default_reminder);
    spin_row(s.sync_row, s.sync_caption, s.sync_interval);
    value_label(s.sync_unit);
    s.sync_unit.set_text(tr(lang, TextKey::minutes_unit));
    // The row is already in the page by now; appending to it still puts the unit after the number
    // field.
    s.sync_row.append(s.sync_unit);

    section_heading(s.terminal_heading, tr(lang, TextKey::terminal_heading));
    s.view.append(s.terminal_heading);
    // The pairs hold pointers, so the loop works on the page's own widgets. Each caption goes on a
    // line above its entry.
    for (auto [cap, entry] : {std::pair{&s.terminal_command_caption, &s.terminal_command},
                              std::pair{&s.terminal_args_caption, &s.terminal_args}}) {
        settings_caption(*cap);
        text_entry(*entry);
        s.view.append(*cap);
        s.view.append(*entry);
    }
    section_heading(s.editor_heading, tr(lang, TextKey::editor_heading));
    s.view.append(s.editor_heading);
    for (auto [cap, entry] : {std::pair{&s.editor_command_caption, &s.editor_command},
                              std::pair{&s.editor_args_caption, &s.editor_args}}) {
        settings_caption(*cap);
        text_entry(*entry);
        s.view.append(*cap);
        s.view.append(*entry);
    }

    action_button(s.open_config);
    s.view.append(s.open_config);

    hbox(s.actions, 8, "editor-actions");
    spacer(s.actions_spacer);
    action_button(s.cancel);
    action_button(s.save, "editor-save");
    s.actions.append(s.actions_spacer);
    s.actions.append(s.cancel);
    s.actions.append(s.save);
    s.view.append(s.actions);
}

}  // namespace

// Call once per AppWidgets, before editor() or settings_page(). It leaves `root` holding the stack
// with the calendar page as its only child; putting `root` in a window is up to the caller.
void build_widget_tree(AppWidgets& w, Language language, std::string_view week_start,
                       const std::vector<std::string>& themes) {
    vbox(w.root, 0, "pellor-calendar");
    // A minimum width with the height left to the content (-1).
    w.root.set_size_request(398, -1);
    w.root.set_hexpand(true);
    w.root.set_vexpand(false);

    w.stack.add_css_class("content-stack");
    // One width for all pages, but each page its own height: the popup does not change width when
    // the page changes, and a short page is not stretched to the tallest.
    w.stack.set_hhomogeneous(true);
    w.stack.set_vhomogeneous(false);

    // Kept for the pages built later. A page already built does not follow a change of either
    // value.
    w.language = language;
    w.themes = themes;
    build_calendar_page(w, language, week_start);
    // The editor and settings pages join the stack when first shown (see
    // show_page): a popup opened for a glance never styles or measures them.
    w.stack.add(w.calendar_view, "calendar");
    w.root.append(w.stack);
}

// Returns the editor, building it on the first call. `wire_editor` has to be set before that call:
// later calls skip the whole block, so a callback set afterwards would not run and the page would
// stay unwired. The page is not added to the stack here.
EditorWidgets& AppWidgets::editor() {
    if (!editor_) {
        // Stored before the callback runs, so a call to editor() from inside it returns this
        // object instead of building a second one.
        editor_ = std::make_unique<EditorWidgets>();
        build_editor_page(*editor_, language);
        if (wire_editor) wire_editor(*editor_);
    }
    return *editor_;
}

// Works as editor() does, with `wire_settings` needed before the first call. The theme names are
// those build_widget_tree stored, so calling this earlier would build the page without them.
SettingsWidgets& AppWidgets::settings_page() {
    if (!settings_) {
        settings_ = std::make_unique<SettingsWidgets>();
        build_settings_page(*settings_, language, themes);
        if (wire_settings) wire_settings(*settings_);
    }
    return *settings_;
}

}  // namespace pellor
