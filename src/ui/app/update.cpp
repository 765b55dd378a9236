/*
 * Applies one message at a time to the popup's AppModel and carries out the window, file and
 * database effects that go with it. update hands the message to the matching Updater overload, and
 * then, for the messages reloads_visible_events names, reads the day and month lists again, so
 * handlers that navigate need only change the selection or month. The open panel decides what form
 * messages do: without an editor or settings form they change nothing. make_app_model must come
 * first, since it creates the geometry that hiding and placing dereference.
 */
#include <limits>

#include "config/config_editor.hpp"
#include "support/logging.hpp"
#include "ui/app/app_model.hpp"
#include "ui/app/calendars.hpp"
#include "ui/app/service_switch.hpp"
#include "storage/database.hpp"

namespace pellor {

namespace {

inline constexpr const char* kLogTarget = "pellor_calendar::ui::app::AppModel";

void close_panel(AppModel& m) { m.panel.state = ActivePanel::Calendar{}; }

// Ends an editor save or delete: closes the editor on success; on failure
// keeps it open with the form as typed, so nothing the user wrote is lost,
// and says why in the editor and in the log.
void finish_editor_action(AppModel& m, EditorFailure::Action action, const Status& result) {
    auto* editor = std::get_if<ActivePanel::Editor>(&m.panel.state);
    // If the editor is no longer the open panel there is nowhere to show a failure, so the panel
    // is closed in that case too.
    if (result || !editor) {
        close_panel(m);
        return;
    }
    // The scope question is dropped with the failed attempt, so the next save or delete asks
    // again.
    editor->question.reset();
    std::string detail = result.error().display();
    logger_for(kLogTarget)
        ->error("{} the event failed: {}", action == EditorFailure::Action::Save ? "saving" : "deleting", detail);
    editor->failure = EditorFailure{action, std::move(detail)};
}

// The month follows the selection, so the selected day is in the month shown: selecting 31 March
// sets the month to 1 March.
void select(AppModel& m, Date d) {
    m.selected = d;
    m.month = first_of_month(d);
}

void apply_style(AppModel& m) {
    if (m.window) m.window->apply_style(plan_style(m.paths));
}

void place_and_present(AppModel& m) {
    if (m.window) m.window->place_and_present(*m.geometry, m.position);
}

// A model without a window counts as hidden.
bool window_visible(const AppModel& m) { return m.window && m.window->is_visible(); }

// The configuration in force reaches the language, the style and the layer
// surface (the tail of a configuration reload and of a settings save).
void apply_config(AppModel& m) {
    m.language = detect_language(m.config.locale.language);
    apply_style(m);
    if (m.window) m.window->configure_layer_surface();
    // A hidden popup takes the new configuration without being shown by it.
    if (window_visible(m)) place_and_present(m);
}

void hide(AppModel& m) {
    // A pending hand-over timer of the last placement sees a stale
    // generation and leaves the click-outside test disarmed.
    m.geometry->generation++;
    m.geometry->rect.reset();
    m.geometry->armed = false;
    // Closing the panel discards an unsaved form.
    close_panel(m);
    if (m.window) m.window->hide();
}

// Prefers the active theme, then the first one listed, so the form has a theme to show even when
// none is active.
std::string settings_theme_name(const AppPaths& paths) {
    if (auto name = active_theme(paths)) return *name;
    auto themes = list_themes(paths);
    return themes.empty() ? std::string() : themes.front();
}

// Needs the settings panel open, as the form is dereferenced unchecked; the SaveSettings handler
// tests that. The theme, the events switch and the configuration are stored in separate steps, so
// one can fail while the others take effect.
void save_settings(AppModel& m) {
    SettingsForm form = *m.panel.settings();
    auto current = active_theme(m.paths);
    if (!current || *current != form.theme) (void)set_active_theme(m.paths, form.theme);
    AppConfig next = config_from_settings_form(form);
    // Compares with the state in force, not with the old configuration: if the configuration says
    // true but the switch file said false, turning events on still counts as a change.
    if (next.calendar.show_events != m.events_active) {
        auto log = logger_for(kLogTarget);
        const bool on = next.calendar.show_events;
        if (auto r = write_events_switch(m.paths, on); !r) {
            // The switch file is what the popup and the service obey: the
            // switch keeps showing the state still in force.
            log->warn("events could not be turned {}: {}", on ? "on" : "off", r.error().display());
            // Events were off, the user turned them on and the write failed: the saved
            // configuration then says off again, while the other settings in the form are still
            // saved.
            next.calendar.show_events = m.events_active;
        } else {
            // Once the file is written the new state is in force, so a service that cannot be
            // started or stopped is only logged and does not undo it.
            m.events_active = on;
            if (auto s = switch_reminder_service(m.paths, on); !s)
                log->warn("the reminder service could not be {}: {}", on ? "started" : "stopped", s.error().display());
        }
    }
    // The configuration in memory changes only when the save succeeded.
    if (save_config(next, m.paths)) m.config = std::move(next);
    close_panel(m);
    // Needed even when the configuration was not saved: the theme was stored separately above and
    // still has to reach the window.
    apply_config(m);
}

// One overload for each message type. std::visit needs a handler for every alternative, so a new
// message type without one does not compile. An Updater lives for a single message, and all
// lasting state is in the model.
struct Updater {
    AppModel& m;

    // Paging by month leaves the selected day alone, so the day list stays on that day while the
    // grid moves. The year messages below move the selection as well.
    void operator()(const AppMsg::PreviousMonth&) { m.month = previous_month(m.month); }
    void operator()(const AppMsg::NextMonth&) { m.month = next_month(m.month); }
    void operator()(const AppMsg::PreviousYear&) { select(m, same_day_previous_year(m.selected)); }
    void operator()(const AppMsg::NextYear&) { select(m, same_day_next_year(m.selected)); }
    void operator()(const AppMsg::Today&) { select(m, local_today()); }
    void operator()(const AppMsg::MoveDays& msg) {
        // When the step gives no date, the selection stays where it is.
        if (auto d = step_days(m.selected, msg.days)) select(m, *d);
    }
    void operator()(const AppMsg::SelectDay& msg) { select(m, msg.date); }

    void operator()(const AppMsg::OpenNewEvent&) {
        if (!m.events_active) return;
        if (m.selected < local_today()) return;  // past dates cannot receive new events
        m.panel.state = ActivePanel::Editor{new_editor_form(m.selected, m.config), std::nullopt, std::nullopt};
    }
    // Reads the event from the database instead of using the loaded lists. Until the last line the
    // panel is untouched, so a failed open or a missing event leaves the user where they were.
    void operator()(const AppMsg::OpenEditEvent& msg) {
        if (!m.events_active) return;
        auto store = EventStore::open(m.paths.database_file);
        if (!store) return;
        auto event = store->get_event(msg.id);
        // The first test is a failed read, the second an event that does not exist, such as one
        // deleted since the list was drawn.
        if (!event || !*event) return;
        EditorForm form = editor_form_from_event(**event, msg.occurrence);
        if (auto calendars = store->list_calendars()) {
            if (const CalendarRecord* calendar = find_calendar(*calendars, (*event)->calendar_id)) {
                if (calendar->source != EventSource::Local) form.calendar_name = calendar->name;
                // This flag is what writable_editor checks before a change, save or delete.
                form.read_only = is_read_only_calendar(*calendar);
            }
        }
        m.panel.state = ActivePanel::Editor{std::move(form), std::nullopt, std::nullopt};
    }

    // The form of a subscription's event takes no change, save or delete.
    EditorForm* writable_editor() {
        // Null means either no open editor or a read-only form, so callers have a single test for
        // both.
        EditorForm* form = m.panel.editor();
        return form && !form->read_only ? form : nullptr;
    }

    // Field is deduced from both arguments, so a message value whose type differs from the form
    // field's does not compile. A message that arrives after the editor closed is dropped.
    template <class Field>
    void edit(Field EditorForm::*field, Field value) {
        if (auto* form = writable_editor()) form->*field = std::move(value);
    }
    void operator()(const AppMsg::EditorTitle& msg) { edit(&EditorForm::title, msg.value); }
    void operator()(const AppMsg::EditorLocation& msg) { edit(&EditorForm::location, msg.value); }
    void operator()(const AppMsg::EditorDescription& msg) { edit(&EditorForm::description, msg.value); }
    void operator()(const AppMsg::EditorStartHour& msg) { edit(&EditorForm::start_hour, msg.value); }
    void operator()(const AppMsg::EditorStartMinute& msg) { edit(&EditorForm::start_minute, msg.value); }
    void operator()(const AppMsg::EditorEndHour& msg) { edit(&EditorForm::end_hour, msg.value); }
    void operator()(const AppMsg::EditorEndMinute& msg) { edit(&EditorForm::end_minute, msg.value); }
    void operator()(const AppMsg::EditorAllDay& msg) { edit(&EditorForm::all_day, msg.value); }
    void operator()(const AppMsg::EditorReminderEnabled& msg) { edit(&EditorForm::reminder_enabled, msg.value); }
    void operator()(const AppMsg::EditorReminderHours& msg) { edit(&EditorForm::reminder_hours, msg.value); }
    void operator()(const AppMsg::EditorReminderMinutes& msg) { edit(&EditorForm::reminder_minutes, msg.value); }
    void operator()(const AppMsg::EditorRepeatAllDay& msg) { edit(&EditorForm::repeat_all_day, msg.value); }
    void operator()(const AppMsg::EditorRepeatHours& msg) { edit(&EditorForm::repeat_hours, msg.value); }
    void operator()(const AppMsg::EditorRepeatMinutes& msg) { edit(&EditorForm::repeat_minutes, msg.value); }

    void operator()(const AppMsg::EditorRepeat& msg) { edit(&EditorForm::repeat, msg.value); }
    void operator()(const AppMsg::EditorCalendar& msg) {
        // A stored event stays in its calendar.
        if (auto* form = writable_editor(); form && !form->existing) form->calendar_id = msg.value;
    }

    // An occurrence's save or delete first asks which occurrences it means.
    bool ask(EditorFailure::Action action) {
        // Dereferenced unchecked below, so callers test writable_editor first.
        auto* editor = std::get_if<ActivePanel::Editor>(&m.panel.state);
        bool asks =
            action == EditorFailure::Action::Save ? save_asks_scope(editor->form) : delete_asks_scope(editor->form);
        // Setting the question holds the action back. Saving one occurrence of a series stores
        // Save here and writes nothing; ApplyToOccurrence then reaches answer, which applies Save
        // with the scope Occurrence.
        if (asks) editor->question = action;
        return asks;
    }
    void apply(EditorFailure::Action action, EditScope scope) {
        // This refers into the panel, which finish_editor_action may close. The save or delete is
        // an argument of that call and so has finished with the form by then.
        const EditorForm& form = *m.panel.editor();
        finish_editor_action(m, action,
                             action == EditorFailure::Action::Save
                                 ? save_editor_form(m.paths.database_file, m.config, form, now_utc(), scope)
                                 : delete_editor_event(m.paths.database_file, form, scope));
    }
    void operator()(const AppMsg::SaveEditor&) {
        // The order matters, since ask needs an open editor. With no question to ask, the action
        // covers the whole series.
        if (writable_editor() && !ask(EditorFailure::Action::Save))
            apply(EditorFailure::Action::Save, EditScope::Series);
    }
    void operator()(const AppMsg::DeleteEvent&) {
        if (writable_editor() && !ask(EditorFailure::Action::Delete))
            apply(EditorFailure::Action::Delete, EditScope::Series);
    }
    void answer(EditScope scope) {
        // An answer without a pending question does nothing.
        if (auto action = m.panel.editor_question(); action && writable_editor()) apply(*action, scope);
    }
    void operator()(const AppMsg::ApplyToOccurrence&) { answer(EditScope::Occurrence); }
    void operator()(const AppMsg::ApplyToSeries&) { answer(EditScope::Series); }
    void operator()(const AppMsg::CancelEditor&) { close_panel(m); }
    void operator()(const AppMsg::CancelSettings&) { close_panel(m); }
    void operator()(const AppMsg::OpenConfig&) { (void)open_config_editor(m.paths, m.config); }
    void operator()(const AppMsg::OpenSettings&) {
        // The events switch in the form shows the state in force, which may differ from the
        // configuration's show_events.
        m.panel.state =
            ActivePanel::Settings{settings_form_from_config(m.config, settings_theme_name(m.paths), m.events_active)};
    }
    void operator()(const AppMsg::SaveSettings&) {
        if (m.panel.settings()) save_settings(m);
    }

    template <class Field>
    void set(Field SettingsForm::*field, Field value) {
        if (auto* form = m.panel.settings()) form->*field = std::move(value);
    }
    void operator()(const AppMsg::SettingsFontFamily& msg) { set(&SettingsForm::font_family, msg.value); }
    void operator()(const AppMsg::SettingsFontSize& msg) { set(&SettingsForm::font_size, msg.value); }
    void operator()(const AppMsg::SettingsTheme& msg) { set(&SettingsForm::theme, msg.value); }
    void operator()(const AppMsg::SettingsLanguage& msg) { set(&SettingsForm::language, msg.value); }
    void operator()(const AppMsg::SettingsWeekStart& msg) { set(&SettingsForm::week_start, msg.value); }
    void operator()(const AppMsg::SettingsShowEvents& msg) { set(&SettingsForm::show_events, msg.value); }
    void operator()(const AppMsg::SettingsDefaultDuration& msg) { set(&SettingsForm::default_duration, msg.value); }
    void operator()(const AppMsg::SettingsDefaultReminder& msg) { set(&SettingsForm::default_reminder, msg.value); }
    void operator()(const AppMsg::SettingsSyncInterval& msg) {
        using Interval = decltype(SettingsForm::sync_interval);
        // The limit is applied while the value is still 64 bits wide, because narrowing first
        // could wrap a huge value to a small or negative one. If the field were a signed 32-bit
        // integer, 5000000000 would be stored as 2147483647.
        constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<Interval>::max());
        set(&SettingsForm::sync_interval, static_cast<Interval>(std::min<uint64_t>(msg.value, kMax)));
    }
    void operator()(const AppMsg::SettingsEditorCommand& msg) { set(&SettingsForm::editor_command, msg.value); }
    void operator()(const AppMsg::SettingsEditorArgs& msg) { set(&SettingsForm::editor_args, msg.value); }
    void operator()(const AppMsg::SettingsTerminalCommand& msg) { set(&SettingsForm::terminal_command, msg.value); }
    void operator()(const AppMsg::SettingsTerminalArgs& msg) { set(&SettingsForm::terminal_args, msg.value); }

    void operator()(const AppMsg::ReloadConfig&) {
        // A configuration that fails to load leaves the previous one in force, but the panel is
        // closed and the settings are applied again either way. events_active is not touched, as
        // the switch file governs it.
        if (auto config = load_config(m.paths)) m.config = std::move(*config);
        close_panel(m);
        apply_config(m);
    }
    // Hides a visible popup; a hidden one opens at the new position on the calendar page.
    void operator()(const AppMsg::Toggle& msg) {
        if (window_visible(m)) {
            hide(m);
            return;
        }
        m.position = msg.position;
        close_panel(m);
        apply_style(m);
        place_and_present(m);
    }
    void operator()(const AppMsg::Show& msg) {
        m.position = msg.position;
        // A popup already on screen keeps its open form and is only placed again; one that was
        // hidden starts on the calendar page.
        if (!window_visible(m)) close_panel(m);
        apply_style(m);
        place_and_present(m);
    }
    void operator()(const AppMsg::Hide&) { hide(m); }
    void operator()(const AppMsg::ClickOutside&) { hide(m); }
    void operator()(const AppMsg::ReloadTheme&) { apply_style(m); }
};

}  // namespace

// Lists the messages that can move the selection or month, change stored events, or leave the
// editor. Form fields are left out, so typing costs no database read. A new message that navigates
// or changes events must be added here, or the lists keep showing the previous state.
bool reloads_visible_events(const AppMsg& msg) {
    return msg.is<AppMsg::PreviousMonth>() || msg.is<AppMsg::NextMonth>() || msg.is<AppMsg::PreviousYear>() ||
           msg.is<AppMsg::NextYear>() || msg.is<AppMsg::Today>() || msg.is<AppMsg::MoveDays>() ||
           msg.is<AppMsg::SelectDay>() || msg.is<AppMsg::OpenNewEvent>() || msg.is<AppMsg::SaveEditor>() ||
           msg.is<AppMsg::DeleteEvent>() || msg.is<AppMsg::CancelEditor>() || msg.is<AppMsg::ApplyToOccurrence>() ||
           msg.is<AppMsg::ApplyToSeries>();
}

void update(AppModel& model, AppMsg msg) {
    // Handlers take the message by const reference, so it is still intact for the test below.
    std::visit(Updater{model}, msg.value);
    if (reloads_visible_events(msg)) {
        // Runs after the handler because it reads the selection and month just set. The lists are
        // replaced together, so they describe the same day and month.
        VisibleEvents visible = load_visible_events(model.paths.database_file, model.selected, model.month);
        model.day_events = std::move(visible.day_events);
        model.day_occurrences = std::move(visible.day_occurrences);
        model.event_days = std::move(visible.event_days);
        model.event_counts = std::move(visible.event_counts);
        model.calendars = std::move(visible.calendars);
    }
}

// The model keeps a plain pointer to the window and does not own it, so the window must outlive
// the model.
AppModel make_app_model(AppPaths paths, AppConfig config, ClickPosition position, WindowSurface& window,
                        std::optional<PreloadedEvents> preloaded) {
    AppModel m;
    Date today = local_today();
    m.selected = today;
    m.month = first_of_month(today);
    // Preloaded events are used only if they were read for the same day and month. A load done
    // late on 31 May and used just after midnight has the wrong day, so the database is read
    // again.
    VisibleEvents visible = preloaded && preloaded->selected == m.selected && preloaded->month == m.month
                                ? std::move(preloaded->events)
                                : load_visible_events(paths.database_file, m.selected, m.month);
    m.day_events = std::move(visible.day_events);
    m.day_occurrences = std::move(visible.day_occurrences);
    m.event_days = std::move(visible.event_days);
    m.event_counts = std::move(visible.event_counts);
    m.calendars = std::move(visible.calendars);
    m.language = detect_language(config.locale.language);
    // The switch file decides; the configuration is only the fallback when the file gives no
    // value.
    m.events_active = events_enabled(paths).value_or(config.calendar.show_events);
    m.theme_stamps = std::make_shared<ThemeStamps>(read_theme_stamps(paths));
    // Held by shared pointer so that the placement code can work on the same geometry as the
    // update.
    m.geometry = std::make_shared<PopupGeometry>();
    m.window = &window;
    m.position = position;
    // Moved last, since the lines above still read both paths and config.
    m.paths = std::move(paths);
    m.config = std::move(config);
    return m;
}

}  // namespace pellor
