/*
 * Writes the application model into the popup's widgets, in that direction only. refresh_view is
 * the full pass: it refreshes the month, rebuilds or empties the agenda, then brings the editor,
 * the settings or the calendar page to the front. The widgets are reused between passes, so a
 * refresh also has to undo what the last one left (style classes, stored dates, list rows). Agenda
 * rows past the first batch wait in data attached to the list and are made from its scroll
 * signals. Spoken names for screen readers are written along with the visible texts, in the
 * model's language.
 */
#include "ui/gtk/view.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "calendar/month.hpp"
#include "calendar/occurrences.hpp"
#include "i18n/texts.hpp"
#include "ui/app/calendars.hpp"
#include "ui/gtk/style.hpp"

namespace pellor {

namespace {

// The classes refresh_month takes off a day button before it adds those that now apply. A state
// class added there but missing here would stay on the button when it moves on to another date.
constexpr const char* kDayStateClasses[] = {"day-outside-month", "day-current", "day-selected", "day-has-event"};

// nullptr removes the tooltip.
void set_tooltip(gtk::Widget& w, const char* text) { w.set_tooltip_text(text); }

// What a screen reader says of a control whose visible text is a glyph, a
// number or nothing, or that a caption beside it names.
void speak(GtkWidget* w, const std::string& name) {
    // The property list of this call is variadic: pairs of property and value, closed by -1.
    gtk_accessible_update_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(), -1);
}
void speak(gtk::Widget& w, const std::string& name) { speak(w.gobj(), name); }
void speak(gtk::Widget& w, Language lang, TextKey key) { speak(w, std::string(tr(lang, key))); }

// A drop-down is read through the button inside it: that one carries the
// name too, and so does what it shows of the choice.
void speak_parts(GtkWidget* w, const std::string& name) {
    // Goes through the whole tree below w, depth first, and names the parts that can take the
    // focus. It starts at the children, so w itself is left out; speak_dropdown names that one
    // separately.
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) {
        if (gtk_widget_get_focusable(c)) speak(c, name);
        speak_parts(c, name);
    }
}
void speak_dropdown(gtk::DropDown& d, const std::string& name) {
    speak(d, name);
    speak_parts(GTK_WIDGET(d.gobj()), name);
}
void speak_dropdown(gtk::DropDown& d, Language lang, TextKey key) { speak_dropdown(d, tr(lang, key)); }
void speak(gtk::Widget& w, Language lang, TextKey first, TextKey second) {
    // For controls that share one caption, such as the hour and minute spins of a time: the
    // caption alone would give both the same name, so the unit follows it after a comma.
    speak(w, std::string(tr(lang, first)) + ", " + tr(lang, second));
}

// "Wednesday 16 December 2026, today, 2 events"
std::string spoken_day(Language lang, Date date, bool today, unsigned events) {
    // A count of 0 adds nothing, 1 has a phrase of its own, and from 2 on the number is spoken in
    // front of the plural word.
    std::string out = format_spoken_date(lang, date);
    if (today) out += std::string(", ") + tr(lang, TextKey::spoken_today);
    if (events == 1) out += std::string(", ") + tr(lang, TextKey::spoken_one_event);
    if (events > 1) out += ", " + std::to_string(events) + " " + tr(lang, TextKey::spoken_events);
    return out;
}

// "09:30 to 09:45, Team standup, Room 4"; "all day, Holiday"
std::string spoken_event(const CalendarEvent& event, Language lang, bool read_only) {
    std::string out;
    if (event.all_day) {
        out = tr(lang, TextKey::spoken_all_day);
    } else {
        // Only clock times are spoken, not dates: an event from 23:00 to 01:00 of the next day is
        // read as "23:00 to 01:00".
        LocalDateTime start = to_local(event.start_utc), end = to_local(event.end_utc);
        out = format_hm(start.hour, start.minute) + " " + tr(lang, TextKey::spoken_time_to) + " " +
              format_hm(end.hour, end.minute);
    }
    out += ", " + event.title;
    if (event.location && !event.location->empty()) out += ", " + *event.location;
    if (read_only) out += std::string(", ") + tr(lang, TextKey::spoken_read_only);
    return out;
}

// Rewrites an entry only when its text differs, so the cursor stays put
// while the user types.
void set_entry_text(gtk::Entry& entry, const std::string& text) {
    if (entry.get_text() != text) entry.set_text(text);
}

// A spin the user is typing into keeps what they typed.
void set_spin_value(gtk::SpinButton& spin, double value) {
    if (!has_keyboard_focus(spin)) spin.set_value(value);
}

// GTK refuses a minimum above the maximum and the reverse, so the order of
// the two writes depends on the direction of the change.
void set_content_heights(gtk::ScrolledWindow& scroll, int min, int max) {
    // A maximum of -1 means that none is set. Going from 0/0 to 74/128, the new minimum 74 exceeds
    // the current maximum 0, so the maximum is raised first. Going back to 0/0, the minimum 0 fits
    // under 128 and is lowered first; the other order would put the maximum below the old minimum
    // of 74.
    int current_max = scroll.get_max_content_height();
    if (current_max >= 0 && min > current_max) {
        scroll.set_max_content_height(max);
        scroll.set_min_content_height(min);
    } else {
        scroll.set_min_content_height(min);
        scroll.set_max_content_height(max);
    }
}

std::string day_label(Date d, bool has_event) {
    // Two digits for each day: the 5th gives "05", and "05•" when it has events.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02u", static_cast<unsigned>(d.day()));
    std::string label = buf;
    if (has_event) label += "•";
    return label;
}

std::string event_time_text(const CalendarEvent& event, Language language) {
    if (event.all_day) return tr(language, TextKey::all_day_time);
    LocalDateTime local = to_local(event.start_utc);
    return format_hm(local.hour, local.minute);
}

// Most openings of the popup are a glance at the month, so the other
// pages enter the tree (and get styled and measured) only when first shown.
void show_page(gtk::Stack& stack, gtk::Widget& page, const char* name) {
    // A page without a parent is not in the stack yet. Once added it stays there, so later calls
    // only switch to it; the name must therefore be the same at each call for a given page.
    if (!page.get_parent()) stack.add(page, name);
    stack.set_visible_child(name);
}

// The text of a string-list item; empty for anything else (or none).
std::string string_item_text(gpointer item) {
    // The type check is false for null as well, so a drop-down without a selection ends up as an
    // empty string here.
    return GTK_IS_STRING_OBJECT(item) ? gtk::str(gtk_string_object_get_string(GTK_STRING_OBJECT(item))) : std::string();
}

// An agenda row; it belongs to the list (no handle of ours), so each rebuild
// drops it.
GtkWidget* new_agenda_row() {
    GtkWidget* row = gtk_list_box_row_new();
    gtk_widget_add_css_class(row, "event-row");
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), false);
    // The event's button inside is the row's one stop: a focusable row
    // around it would be a second, nameless one.
    gtk_widget_set_focusable(row, false);
    return row;
}

}  // namespace

// The focus of an entry or a spin button sits on the text widget inside it, not on the control
// itself, hence the ancestor test. A widget outside any window has no root and counts as not
// focused.
bool has_keyboard_focus(gtk::Widget& widget) {
    GtkRoot* root = gtk_widget_get_root(widget.gobj());
    if (!root) return false;
    GtkWidget* focus = gtk_root_get_focus(root);
    return focus && (focus == widget.gobj() || gtk_widget_is_ancestor(focus, widget.gobj()));
}

// Gives back a copy, because the stored Date belongs to the button and is freed when refresh_month
// stores the next one. A button that has not been through refresh_month carries no date and yields
// nullopt.
std::optional<Date> day_button_date(gtk::Widget& button) {
    auto* date = static_cast<const Date*>(g_object_get_data(G_OBJECT(button.gobj()), kDayDateKey));
    if (!date) return std::nullopt;
    return *date;
}

// Selects the first item with exactly this text. Without a match, or without a model, it falls
// back to position 0, so a configured value that the list does not offer shows up as the first
// choice.
void select_dropdown_text(gtk::DropDown& dropdown, const std::string& text) {
    guint index = 0;
    if (GListModel* model = dropdown.get_model()) {
        for (guint i = 0, n = g_list_model_get_n_items(model); i < n; i++) {
            gtk::Ref<GObject> item(static_cast<GObject*>(g_list_model_get_item(model, i)));
            if (string_item_text(item.get()) == text) {
                index = i;
                break;
            }
        }
    }
    dropdown.set_selected(index);
}

std::string dropdown_text(const gtk::DropDown& dropdown) {
    return string_item_text(dropdown.get_selected_item());
}

// Cell i of the grid goes to day button i, so day_buttons must hold at least as many buttons as
// the grid has cells. The buttons stay and take new dates when the month changes.
void refresh_month(const AppModel& model, AppWidgets& w, Date today) {
    const Language lang = model.language;
    w.month_title.set_text(format_month_title(lang, model.month));

    MonthGrid grid = month_grid(model.month, week_starts_on_sunday(model.config.calendar.week_start));
    for (size_t i = 0; i < grid.size(); i++) {
        const DayCell& cell = grid[i];
        gtk::Button& b = w.day_buttons[i];
        // While events are switched off no day is marked, even if the model still holds event
        // days.
        bool has_event = model.events_active && !model.event_days.empty() && model.event_days.contains(cell.date);
        b.set_label(day_label(cell.date, has_event));
        // Storing under the same key runs the delete function on the Date from the last refresh,
        // and the button's end runs it on the last one. day_button_date reads this value back.
        g_object_set_data_full(G_OBJECT(b.gobj()), kDayDateKey, new Date(cell.date),
                               [](gpointer p) { delete static_cast<Date*>(p); });
        for (const char* c : kDayStateClasses) b.remove_css_class(c);
        if (!cell.in_month) b.add_css_class("day-outside-month");
        if (cell.date == today) b.add_css_class("day-current");
        if (cell.date == model.selected) b.add_css_class("day-selected");
        if (has_event) b.add_css_class("day-has-event");
        // Stays 0 when the day is marked but has no entry in event_counts; the day is then spoken
        // without a number of events.
        unsigned count = 0;
        if (has_event)
            if (auto it = model.event_counts.find(cell.date); it != model.event_counts.end()) count = it->second;
        speak(b, spoken_day(lang, cell.date, cell.date == today, count));
        // The selected day is also shown by its style class, which a screen reader does not see,
        // so the state is set to true or false on each button at each refresh.
        gtk_accessible_update_state(GTK_ACCESSIBLE(b.gobj()), GTK_ACCESSIBLE_STATE_SELECTED,
                                    cell.date == model.selected ? TRUE : FALSE, -1);
    }

    w.agenda_title.set_text(format_day_title(lang, model.selected));
    w.add_event.set_label(tr(lang, TextKey::add_event_button));
    // Strictly earlier than today: with today the 16th, a selected 15th disables the button and
    // explains why in its tooltip, while the 16th itself still takes new events. When events are
    // switched off the button is disabled too, but without that tooltip unless the day is past.
    bool past = model.selected < today;
    w.add_event.set_sensitive(model.events_active && !past);
    set_tooltip(w.add_event, past ? tr(lang, TextKey::past_date_tooltip) : nullptr);

    // The header's glyph buttons: their tooltip is also what a screen reader says.
    for (auto [button, key] :
         {std::pair{&w.previous_year, TextKey::previous_year_tooltip},
          std::pair{&w.previous_month, TextKey::previous_month_tooltip}, std::pair{&w.today, TextKey::today_tooltip},
          std::pair{&w.next_month, TextKey::next_month_tooltip}, std::pair{&w.next_year, TextKey::next_year_tooltip},
          std::pair{&w.settings, TextKey::settings_tooltip}}) {
        button->set_tooltip_text(tr(lang, key));
        speak(*button, lang, key);
    }

    // The list and the scrolled parts around the pages are read by what they hold.
    const std::string day_name = format_spoken_date(lang, model.selected);
    // Neither the list nor its scrolled window has a text of its own, so both take the selected
    // day as their name.
    speak(w.agenda, day_name);
    speak(w.agenda_scroll, day_name);
    if (GtkWidget* card = gtk_widget_get_ancestor(GTK_WIDGET(w.root.gobj()), GTK_TYPE_SCROLLED_WINDOW))
        speak(card, std::string(format_month_title(lang, model.month)));
    w.agenda_separator.set_visible(model.events_active);
    w.agenda_header.set_visible(model.events_active);
    w.agenda_scroll.set_visible(model.events_active);
}

namespace {

// A day can hold a hundred occurrences (every weekly meeting of a busy
// calendar), and the list shows three to six at a time: rows are made as
// the list is scrolled towards them, a batch at a time, so a busy day costs
// neither the first frame nor memory for rows nobody looks at. A batch is
// what the tallest list shows, so that the first one fills it.
constexpr size_t kAgendaBatch = 6;
// Rows are added while fewer than this many pixels (two rows of the default
// style) remain below the view; rows a scroll brings in are added before the
// frame that shows them is drawn.
constexpr double kAgendaLookahead = 44;

// What one row shows, worked out in full by rebuild_agenda. A row made later, while scrolling,
// therefore needs neither the events nor the calendars, which may have changed or gone by then.
struct AgendaRow {
    std::string time;
    std::string title;
    std::string spoken;
    std::optional<AppMsg::OpenEditEvent> open;  // none: not stored, not openable
    std::string mark_class;                     // empty: no calendar mark
};

// The rows of the selected day and how far they have got: those before index `built` are in the
// list, the rest still wait. While some wait, the list box owns this object through
// kPendingAgendaKey.
struct PendingAgenda {
    std::vector<AgendaRow> rows;
    size_t built = 0;
    MessageSender sender;
};

constexpr const char* kPendingAgendaKey = "pellor-pending-agenda";
// Marks that the scroll signals of this list are connected. Only its presence is tested; the
// adjustment stored under it is not read back.
constexpr const char* kAgendaWatchKey = "pellor-agenda-watch";

// Builds one row as a button around a line of mark, time, divider and title. The button is given
// the spoken text, since its child is a box of several labels rather than one readable label.
GtkWidget* agenda_event_row(const AgendaRow& r, const MessageSender& sender) {
    GtkWidget* row = new_agenda_row();
    gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(row), false);

    GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_add_css_class(line, "event-line");
    GtkWidget* time = gtk_label_new(r.time.c_str());
    gtk_widget_add_css_class(time, "event-time");
    // A time such as "09:30" is five characters; reserving six for each row keeps the dividers and
    // titles below one another.
    gtk_label_set_width_chars(GTK_LABEL(time), 6);
    gtk_label_set_xalign(GTK_LABEL(time), 0);
    GtkWidget* divider = gtk_label_new("│");
    gtk_widget_add_css_class(divider, "event-divider");
    GtkWidget* title = gtk_label_new(r.title.c_str());
    gtk_widget_add_css_class(title, "event-title");
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    // The title takes the width left over by the other parts and is cut with an ellipsis when it
    // is too long, so a long title does not widen the popup.
    gtk_widget_set_hexpand(title, true);
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    if (!r.mark_class.empty()) {
        GtkWidget* mark = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_add_css_class(mark, "calendar-mark");
        gtk_widget_add_css_class(mark, r.mark_class.c_str());
        // The mark is an empty box, so it has no content to give it a width: 4 pixels are asked
        // for, and -1 leaves the height unrequested.
        gtk_widget_set_size_request(mark, 4, -1);
        gtk_box_append(GTK_BOX(line), mark);
    }
    gtk_box_append(GTK_BOX(line), time);
    gtk_box_append(GTK_BOX(line), divider);
    gtk_box_append(GTK_BOX(line), title);

    GtkWidget* button = gtk_button_new();
    gtk_widget_add_css_class(button, "event-button");
    gtk_widget_set_hexpand(button, true);
    speak(button, r.spoken);
    gtk_button_set_child(GTK_BUTTON(button), line);
    if (r.open) {
        // The handler keeps its own copies of the sender and the message. The AgendaRow they come
        // from can be gone long before the click: for a day that fits in one batch it is destroyed
        // as soon as rebuild_agenda returns.
        gtk::connect_signal(button, "clicked", [sender, open = *r.open] { sender.send(open); });
    } else {
        // An event without an id has nothing to open, so its button is shown but cannot be
        // pressed.
        gtk_widget_set_sensitive(button, false);
    }
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), button);
    return row;
}

void append_agenda_batch(GtkListBox* agenda, PendingAgenda& pending) {
    // The end is capped at the number of rows: with 14 events, successive calls bring `built` to
    // 6, 12 and 14, and a further call would add nothing.
    size_t end = std::min(pending.rows.size(), pending.built + kAgendaBatch);
    for (; pending.built < end; pending.built++)
        gtk_list_box_append(agenda, agenda_event_row(pending.rows[pending.built], pending.sender));
}

// Adds rows while the view comes near the end of those made so far.
void fill_agenda_view(GtkListBox* agenda, GtkAdjustment* adjustment) {
    auto* pending = static_cast<PendingAgenda*>(g_object_get_data(G_OBJECT(agenda), kPendingAgendaKey));
    // The signal handlers stay connected across rebuilds, so they also run for a day with nothing
    // waiting: no object is attached then, or its rows have all been made.
    if (!pending || pending->built >= pending->rows.size()) return;
    // The pixels of content below the visible part. With an upper bound of 300, a scroll value of
    // 150 and a page of 128, 22 remain, which is under 44, so a batch is added; at a value of 100
    // there are 72 and nothing happens.
    double below = gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_value(adjustment) -
                   gtk_adjustment_get_page_size(adjustment);
    if (below < kAgendaLookahead) append_agenda_batch(agenda, *pending);
}

void watch_agenda_scrolling(GtkListBox* agenda) {
    // One pair of handlers per list is enough, as they look up the waiting rows afresh each time.
    // Without this check each rebuild of a long day would connect another pair, and one scroll
    // step would add several batches.
    if (g_object_get_data(G_OBJECT(agenda), kAgendaWatchKey)) return;
    auto* scroll = gtk_widget_get_ancestor(GTK_WIDGET(agenda), GTK_TYPE_SCROLLED_WINDOW);
    // Outside a scrolled window nothing is connected and no mark is set, so a later rebuild tries
    // again.
    if (!scroll) return;
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll));
    g_object_set_data(G_OBJECT(agenda), kAgendaWatchKey, adjustment);
    // "changed" too: a batch just added may still leave the view short.
    for (const char* signal : {"value-changed", "changed"})
        gtk::connect_signal(adjustment, signal, [agenda, adjustment] { fill_agenda_view(agenda, adjustment); });
}

}  // namespace

// Replaces the list with the rows of one day. `occurrences` runs parallel to `events`: entry i
// belongs to event i, and a shorter vector leaves the remaining events without an occurrence
// instead of being read past its end.
void rebuild_agenda(gtk::ListBox& agenda, const std::vector<CalendarEvent>& events,
                    const std::vector<std::optional<Instant>>& occurrences, Language language,
                    const MessageSender& sender, const std::vector<CalendarRecord>& calendars) {
    // Comes before the rows, so that the mark classes they are given already have their colours.
    apply_calendar_colors(calendar_colors_css(calendars));
    // Storing null frees the rows still waiting from the previous day. It is done ahead of the
    // removal, so that a scroll signal raised from here on finds nothing of the old day to append.
    g_object_set_data(G_OBJECT(agenda.gobj()), kPendingAgendaKey, nullptr);
    agenda.remove_all();

    if (events.empty()) {
        GtkWidget* row = new_agenda_row();
        GtkWidget* label = gtk_label_new(tr(language, TextKey::no_events));
        gtk_widget_add_css_class(label, "agenda-empty");
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), label);
        agenda.append(row);
        return;
    }
    auto pending = std::make_unique<PendingAgenda>();
    pending->sender = sender;
    pending->rows.reserve(events.size());
    for (size_t i = 0; i < events.size(); i++) {
        const CalendarEvent& event = events[i];
        const CalendarRecord* calendar = find_calendar(calendars, event.calendar_id);
        // An event whose calendar is not in the list counts as writable, and further down it gets
        // no mark.
        const bool read_only = calendar && is_read_only_calendar(*calendar);
        AgendaRow r{
            event_time_text(event, language), event.title, spoken_event(event, language, read_only), std::nullopt, {}};
        if (event.id) r.open = AppMsg::OpenEditEvent{*event.id, i < occurrences.size() ? occurrences[i] : std::nullopt};
        if (calendar && calendar_mark_color(*calendar)) r.mark_class = calendar_mark_class(calendar->id);
        pending->rows.push_back(std::move(r));
    }
    // The first batch is made at once, before the pointer is given away below. With up to 6 events
    // that is the whole day, and `pending` is simply destroyed at the end; with 7, one row is left
    // waiting.
    append_agenda_batch(GTK_LIST_BOX(agenda.gobj()), *pending);
    if (pending->built < pending->rows.size()) {
        // Ownership passes to the list box here. The delete function runs when the next rebuild
        // clears the key, or when the list itself goes away.
        g_object_set_data_full(G_OBJECT(agenda.gobj()), kPendingAgendaKey, pending.release(),
                               [](gpointer p) { delete static_cast<PendingAgenda*>(p); });
        watch_agenda_scrolling(GTK_LIST_BOX(agenda.gobj()));
    }
}

namespace {

// A drop-down's items, replaced only when they differ: replacing them
// resets the choice and makes the drop-down redraw.
void set_items(GtkStringList* list, std::vector<const char*> items) {
    GListModel* model = G_LIST_MODEL(list);
    bool same = g_list_model_get_n_items(model) == items.size();
    for (guint i = 0; same && i < items.size(); i++)
        same = std::string(gtk_string_list_get_string(list, i)) == items[i];
    if (same) return;
    // gtk_string_list_splice reads up to a null pointer. The null is added after the comparison,
    // which needs the true number of items. The list copies the strings, so the pointers have to
    // last only for this call.
    items.push_back(nullptr);
    gtk_string_list_splice(list, 0, g_list_model_get_n_items(model), items.data());
}

}  // namespace

// The repeat choices in the language; custom only for an event whose stored
// rule is one, as it means "keep that rule".
void refresh_recurrence(EditorWidgets& e, const EditorForm& form, Language lang) {
    // A moved instance hides the whole repeat row; its items and selection are still brought up to
    // date behind it.
    const bool moved = form.existing && is_moved_instance(*form.existing);
    e.recurrence_row.set_visible(!moved);
    e.recurrence_caption.set_text(tr(lang, TextKey::repeat_label));
    // The stored rule is looked at besides the form's current choice. If the user switches a
    // custom event to weekly, form.repeat is no longer Custom, but the entry has to stay so that
    // they can switch back.
    const bool custom = form.repeat == RepeatChoice::Custom ||
                        (form.existing && repeat_choice_of(form.existing->recurrence) == RepeatChoice::Custom);
    std::vector<const char*> items;
    for (TextKey k : {TextKey::repeat_never, TextKey::repeat_daily, TextKey::repeat_weekly, TextKey::repeat_monthly,
                      TextKey::repeat_yearly, TextKey::repeat_custom})
        if (k != TextKey::repeat_custom || custom) items.push_back(tr(lang, k));
    set_items(e.recurrence_items.get(), std::move(items));
    // The enum's number serves as the position in the list, so the items above must follow the
    // order of RepeatChoice. Custom comes last, so leaving it out shifts none of the others. The
    // selection is set after set_items, which may have reset it.
    e.recurrence.set_selected(static_cast<unsigned>(form.repeat));
}

// The stored event's calendar by name when it is not Local; for a new event
// the choice of calendar, when there is one to make.
void refresh_calendar(EditorWidgets& e, const EditorForm& form, const std::vector<CalendarRecord>& calendars,
                      Language lang) {
    // The name and the choice exclude each other: a stored event shows at most the name, and a new
    // one gets at most the choice. With neither, the row is hidden.
    const bool named = form.existing && !form.calendar_name.empty();
    std::vector<CalendarRecord> choices = form.existing ? std::vector<CalendarRecord>{} : calendar_choices(calendars);
    e.calendar_row.set_visible(named || !choices.empty());
    e.calendar_caption.set_text(tr(lang, TextKey::calendar_label));
    e.calendar_name.set_visible(named);
    e.calendar_name.set_text(named ? form.calendar_name : std::string());
    e.calendar_choice.set_visible(!choices.empty());
    if (choices.empty()) return;
    std::vector<int64_t> ids;
    std::vector<const char*> names;
    guint selected = 0;
    for (const auto& c : choices) {
        // Taken before the id is pushed, the size of `ids` is the position this calendar is about
        // to get. If no calendar matches the form, the first stays selected.
        if (form.calendar_id == c.id) selected = static_cast<guint>(ids.size());
        ids.push_back(c.id);
        // Points into `choices`, which outlives the use of `names` in set_items.
        names.push_back(c.name.c_str());
    }
    set_items(e.calendar_items.get(), std::move(names));
    // Position i in the drop-down stands for calendar_ids[i]; the two lists are filled in the same
    // loop and must be replaced together.
    e.calendar_ids = std::move(ids);
    e.calendar_choice.set_selected(selected);
}

// A subscription's event is shown as it is: nothing in it can be changed.
void refresh_read_only(EditorWidgets& e, const EditorForm& form, Language lang) {
    const bool writable = !form.read_only;
    e.read_only_note.set_visible(form.read_only);
    e.read_only_note.set_text(form.read_only ? tr(lang, TextKey::subscription_note) : "");
    // The entries are made non-editable rather than insensitive, so their text can still be
    // selected and copied.
    for (gtk::Entry* entry : {&e.title_entry, &e.location_entry, &e.description_entry})
        gtk_editable_set_editable(GTK_EDITABLE(entry->gobj()), writable);
    // The hour and minute spins are not in this list: refresh_editor sets them itself, because
    // they depend on a check box as well as on `writable`.
    for (gtk::Widget* w :
         std::initializer_list<gtk::Widget*>{&e.all_day, &e.recurrence, &e.reminder_check, &e.repeat_check})
        w->set_sensitive(writable);
}

void refresh_editor(EditorWidgets& e, const EditorForm& form, const EditorFailure* failure, Language lang,
                    std::optional<EditorFailure::Action> question, const std::vector<CalendarRecord>& calendars) {
    // The writes below raise the same change signals as the user's own input, so `inputs` stays
    // blocked until the last line. A return added in between would leave it blocked.
    e.inputs.block();
    const bool writable = !form.read_only;
    refresh_calendar(e, form, calendars, lang);
    refresh_read_only(e, form, lang);
    e.title.set_text(tr(lang, form.existing ? TextKey::edit_event_title : TextKey::new_event_title));
    e.title_caption.set_text(tr(lang, TextKey::title_label));
    set_entry_text(e.title_entry, form.title);
    e.date_caption.set_text(tr(lang, TextKey::date_label));
    e.date_value.set_text(format_date(form.date));
    e.start_caption.set_text(tr(lang, TextKey::start_time_label));
    e.end_caption.set_text(tr(lang, TextKey::end_time_label));
    set_spin_value(e.start_hour, form.start_hour);
    set_spin_value(e.start_minute, form.start_minute);
    set_spin_value(e.end_hour, form.end_hour);
    set_spin_value(e.end_minute, form.end_minute);
    // An all-day event keeps the times held in the form; the spins show them but cannot be changed
    // until the check is taken off.
    for (gtk::SpinButton* s : {&e.start_hour, &e.start_minute, &e.end_hour, &e.end_minute})
        s->set_sensitive(!form.all_day && writable);

    e.all_day.set_label(tr(lang, TextKey::all_day_check));
    e.all_day.set_active(form.all_day);
    refresh_recurrence(e, form, lang);
    e.location_caption.set_text(tr(lang, TextKey::location_label));
    e.description_caption.set_text(tr(lang, TextKey::description_label));
    set_entry_text(e.location_entry, form.location);
    set_entry_text(e.description_entry, form.description);

    e.reminder_check.set_label(tr(lang, TextKey::reminder_check));
    e.reminder_check.set_active(form.reminder_enabled);
    e.reminder_hours_unit.set_text(tr(lang, TextKey::hours_unit));
    set_spin_value(e.reminder_hours, form.reminder_hours);
    e.reminder_minutes_unit.set_text(tr(lang, TextKey::minutes_unit));
    set_spin_value(e.reminder_minutes, form.reminder_minutes);
    e.reminder_before.set_text(tr(lang, TextKey::before_label));
    // Needs both the check and a writable event: a subscription's event with a reminder shows its
    // values without letting them be edited.
    e.reminder_hours.set_sensitive(form.reminder_enabled && writable);
    e.reminder_minutes.set_sensitive(form.reminder_enabled && writable);

    // Repeated reminders are offered for all-day events alone. The fields in the row are filled
    // either way, so they are right as soon as it appears.
    e.repeat_row.set_visible(form.all_day);
    e.repeat_check.set_label(tr(lang, TextKey::repeat_check));
    e.repeat_check.set_active(form.repeat_all_day);
    e.repeat_hours_unit.set_text(tr(lang, TextKey::hours_unit));
    e.repeat_minutes_unit.set_text(tr(lang, TextKey::minutes_unit));
    set_spin_value(e.repeat_hours, form.repeat_hours);
    set_spin_value(e.repeat_minutes, form.repeat_minutes);
    e.repeat_hours.set_sensitive(form.repeat_all_day && writable);
    e.repeat_minutes.set_sensitive(form.repeat_all_day && writable);

    e.error_line.set_visible(failure != nullptr);
    if (failure) {
        std::string line =
            tr(lang, failure->action == EditorFailure::Action::Save ? TextKey::save_failed : TextKey::delete_failed);
        line += " " + failure->detail;
        e.error_line.set_text(line);
        e.error_line.set_tooltip_text(line);
    }

    // While the question is open, the delete and save buttons further down are hidden, which
    // leaves the two answers and cancel.
    e.scope_row.set_visible(question.has_value());
    if (question) {
        e.scope_question.set_text(tr(lang, *question == EditorFailure::Action::Save ? TextKey::save_scope_question
                                                                                    : TextKey::delete_scope_question));
        e.this_occurrence.set_label(tr(lang, TextKey::this_occurrence_button));
        e.all_occurrences.set_label(tr(lang, TextKey::all_occurrences_button));
    }
    speak(e.back, lang, TextKey::back_tooltip);
    speak(e.title_entry, lang, TextKey::title_label);
    speak(e.date_value, tr(lang, TextKey::date_label) + std::string(", ") + format_spoken_date(lang, form.date));
    speak_dropdown(e.calendar_choice, lang, TextKey::calendar_label);
    speak(e.start_hour, lang, TextKey::start_time_label, TextKey::hours_unit);
    speak(e.start_minute, lang, TextKey::start_time_label, TextKey::minutes_unit);
    speak(e.end_hour, lang, TextKey::end_time_label, TextKey::hours_unit);
    speak(e.end_minute, lang, TextKey::end_time_label, TextKey::minutes_unit);
    speak_dropdown(e.recurrence, lang, TextKey::repeat_label);
    speak(e.location_entry, lang, TextKey::location_label);
    speak(e.description_entry, lang, TextKey::description_label);
    speak(e.reminder_hours, lang, TextKey::reminder_check, TextKey::hours_unit);
    speak(e.reminder_minutes, lang, TextKey::reminder_check, TextKey::minutes_unit);
    speak(e.repeat_hours, lang, TextKey::repeat_check, TextKey::hours_unit);
    speak(e.repeat_minutes, lang, TextKey::repeat_check, TextKey::minutes_unit);
    e.delete_button.set_label(tr(lang, TextKey::delete_button));
    // Deleting needs a stored event, so a new one does not show the button.
    e.delete_button.set_visible(form.existing.has_value() && !question && writable);
    e.save.set_visible(!question && writable);
    e.cancel.set_label(tr(lang, TextKey::cancel_button));
    e.save.set_label(tr(lang, TextKey::save_button));
    e.inputs.unblock();
}

// Works like refresh_editor: captions and values are written with `inputs` blocked. An entry whose
// text is unchanged and a spin that has the focus are left alone, so a refresh in the middle of
// typing does not disturb it.
void refresh_settings(SettingsWidgets& s, const SettingsForm& form, Language lang) {
    s.inputs.block();
    s.title.set_text(tr(lang, TextKey::settings_title));
    speak(s.scroll, lang, TextKey::settings_title);
    s.font_family_caption.set_text(tr(lang, TextKey::font_family_label));
    set_entry_text(s.font_family, form.font_family);
    s.font_size_caption.set_text(tr(lang, TextKey::font_size_label));
    set_spin_value(s.font_size, form.font_size);
    s.theme_caption.set_text(tr(lang, TextKey::theme_label));
    select_dropdown_text(s.theme, form.theme);
    s.language_caption.set_text(tr(lang, TextKey::language_label));
    select_dropdown_text(s.language, form.language);
    s.week_start_caption.set_text(tr(lang, TextKey::week_start_label));
    select_dropdown_text(s.week_start, form.week_start);

    s.events_caption.set_text(tr(lang, TextKey::events_label));
    s.experimental_badge.set_text(tr(lang, TextKey::experimental_badge));
    s.experimental_badge.set_tooltip_text(tr(lang, TextKey::experimental_tooltip));
    s.events_switch.set_tooltip_text(tr(lang, TextKey::experimental_tooltip));
    s.events_switch.set_active(form.show_events);

    s.duration_caption.set_text(tr(lang, TextKey::default_length_label));
    set_spin_value(s.default_duration, static_cast<double>(form.default_duration));
    s.reminder_caption.set_text(tr(lang, TextKey::default_reminder_label));
    set_spin_value(s.default_reminder, static_cast<double>(form.default_reminder));
    s.sync_caption.set_text(tr(lang, TextKey::sync_every_label));
    set_spin_value(s.sync_interval, static_cast<double>(form.sync_interval));

    s.terminal_heading.set_text(tr(lang, TextKey::terminal_heading));
    s.terminal_command_caption.set_text(tr(lang, TextKey::command_label));
    set_entry_text(s.terminal_command, form.terminal_command);
    s.terminal_args_caption.set_text(tr(lang, TextKey::args_label));
    set_entry_text(s.terminal_args, form.terminal_args);
    s.editor_heading.set_text(tr(lang, TextKey::editor_heading));
    s.editor_command_caption.set_text(tr(lang, TextKey::command_label));
    set_entry_text(s.editor_command, form.editor_command);
    s.editor_args_caption.set_text(tr(lang, TextKey::args_label));
    set_entry_text(s.editor_args, form.editor_args);

    s.open_config.set_label(tr(lang, TextKey::edit_config_button));
    s.cancel.set_label(tr(lang, TextKey::cancel_button));
    s.save.set_label(tr(lang, TextKey::save_button));
    speak(s.back, lang, TextKey::back_tooltip);
    speak(s.font_family, lang, TextKey::font_family_label);
    speak(s.font_size, lang, TextKey::font_size_label);
    speak_dropdown(s.theme, lang, TextKey::theme_label);
    speak_dropdown(s.language, lang, TextKey::language_label);
    speak_dropdown(s.week_start, lang, TextKey::week_start_label);
    speak(s.events_switch, lang, TextKey::events_label);
    speak(s.default_duration, lang, TextKey::default_length_label);
    speak(s.default_reminder, lang, TextKey::default_reminder_label);
    speak(s.sync_interval, lang, TextKey::sync_every_label);
    // The terminal and the editor use the same captions for command and arguments, so the heading
    // is spoken first to tell the four entries apart.
    speak(s.terminal_command, lang, TextKey::terminal_heading, TextKey::command_label);
    speak(s.terminal_args, lang, TextKey::terminal_heading, TextKey::args_label);
    speak(s.editor_command, lang, TextKey::editor_heading, TextKey::command_label);
    speak(s.editor_args, lang, TextKey::editor_heading, TextKey::args_label);
    s.inputs.unblock();
}

void refresh_view(const AppModel& model, AppWidgets& w, const MessageSender& sender) {
    // The date is read again at each refresh, so a popup left open past midnight marks the new day
    // the next time it is refreshed.
    Date today = local_today();
    refresh_month(model, w, today);
    if (model.events_active) {
        // The list is at least 74 and at most 128 pixels high while events are on; without them
        // both limits drop to 0, so the hidden part asks for no height.
        set_content_heights(w.agenda_scroll, 74, 128);
        // Runs on each refresh with events on, whichever page is in front: rows that scrolling had
        // added are dropped, and the list starts again from its first batch.
        rebuild_agenda(w.agenda, model.day_events, model.day_occurrences, model.language, sender, model.calendars);
    } else {
        set_content_heights(w.agenda_scroll, 0, 0);
        w.agenda.remove_all();
    }
    if (const EditorForm* form = model.panel.editor()) {
        EditorWidgets& editor = w.editor();
        // The page enters the stack before its fields are filled. The settings branch below keeps
        // the same order.
        show_page(w.stack, editor.view, "editor");
        refresh_editor(editor, *form, model.panel.editor_failure(), model.language, model.panel.editor_question(),
                       model.calendars);
    } else if (const SettingsForm* form = model.panel.settings()) {
        SettingsWidgets& settings = w.settings_page();
        show_page(w.stack, settings.scroll, "settings");
        refresh_settings(settings, *form, model.language);
    } else {
        // Switches by name without show_page, so the calendar page must already be in the stack.
        w.stack.set_visible_child("calendar");
    }
}

}  // namespace pellor
