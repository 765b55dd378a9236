#include "ui/gtk/component.hpp"

#include <atomic>
#include <cmath>
#include <limits>

#include "instance/instance_server.hpp"
#include "ui/app/instance_requests.hpp"
#include "config/theme.hpp"
#include "ui/gtk/key_map.hpp"
#include "ui/gtk/popup_window.hpp"
#include "ui/gtk/style.hpp"
#include "ui/gtk/theme_start.hpp"
#include "ui/gtk/view.hpp"
#include "ui/gtk/whole_pixel_bin.hpp"

namespace pellor {

// Messages posted from any thread are handled on the GUI thread, from one
// idle callback at a time. The callback holds only a weak reference, so a
// component that is gone is never touched.
struct PopupComponent::Drain {
    PopupComponent* component = nullptr;
    std::atomic<bool> scheduled{false};
};

namespace {

template <class T>
T saturate(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

int64_t saturate_signed(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<int64_t>::min())) return std::numeric_limits<int64_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(v);
}

gboolean drain_idle(gpointer data) {
    auto* weak = static_cast<std::weak_ptr<PopupComponent::Drain>*>(data);
    if (auto drain = weak->lock()) {
        drain->scheduled = false;
        if (drain->component) drain->component->process_pending();
    }
    return G_SOURCE_REMOVE;
}

void free_weak(gpointer data) { delete static_cast<std::weak_ptr<PopupComponent::Drain>*>(data); }

// Typing belongs to the field that has the focus.
bool focus_in_text_field(gtk::Window& window) {
    for (GtkWidget* w = window.get_focus(); w; w = gtk_widget_get_parent(w)) {
        if (GTK_IS_ENTRY(w) || GTK_IS_SPIN_BUTTON(w)) return true;
    }
    return false;
}

void connect_click(gtk::Button& b, const MessageSender& s, AppMsg msg) {
    b.connect_clicked([s, msg = std::move(msg)] { s.send(msg); });
}

template <class Make>
gtk::Connection on_text(gtk::Entry& entry, const MessageSender& s, Make make) {
    return entry.connect_changed([s, &entry, make] { s.send(make(entry.get_text())); });
}

template <class Make>
gtk::Connection on_u32(gtk::SpinButton& spin, const MessageSender& s, Make make) {
    return spin.connect_value_changed([s, &spin, make] { s.send(make(saturate<uint32_t>(spin.get_value()))); });
}

template <class Make>
gtk::Connection on_toggle(gtk::CheckButton& c, const MessageSender& s, Make make) {
    return c.connect_toggled([s, &c, make] { s.send(make(c.get_active())); });
}

template <class Make>
gtk::Connection on_selected(gtk::DropDown& d, const MessageSender& s, Make make) {
    return d.connect_selected_changed([s, &d, make] { s.send(make(dropdown_text(d))); });
}

gboolean on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer component) {
    return static_cast<PopupComponent*>(component)->handle_key(keyval, state);
}

// Editor inputs; the refresh blocks these while it writes values.
void wire_editor_page(EditorWidgets& e, const MessageSender& s) {
    connect_click(e.back, s, AppMsg::CancelEditor{});
    connect_click(e.cancel, s, AppMsg::CancelEditor{});
    connect_click(e.save, s, AppMsg::SaveEditor{});
    connect_click(e.delete_button, s, AppMsg::DeleteEvent{});
    connect_click(e.this_occurrence, s, AppMsg::ApplyToOccurrence{});
    connect_click(e.all_occurrences, s, AppMsg::ApplyToSeries{});
    // The items follow RepeatChoice's order, custom last when listed.
    e.inputs.add(e.recurrence.connect_selected_changed([s, &d = e.recurrence] {
        unsigned i = d.get_selected();
        if (i <= static_cast<unsigned>(RepeatChoice::Custom))
            s.send(AppMsg::EditorRepeat{static_cast<RepeatChoice>(i)});
    }));
    e.inputs.add(e.calendar_choice.connect_selected_changed([s, &e] {
        unsigned i = e.calendar_choice.get_selected();
        if (i < e.calendar_ids.size()) s.send(AppMsg::EditorCalendar{e.calendar_ids[i]});
    }));
    e.inputs.add(on_text(e.title_entry, s, [](std::string v) { return AppMsg::EditorTitle{std::move(v)}; }));
    e.inputs.add(on_text(e.location_entry, s, [](std::string v) { return AppMsg::EditorLocation{std::move(v)}; }));
    e.inputs.add(
        on_text(e.description_entry, s, [](std::string v) { return AppMsg::EditorDescription{std::move(v)}; }));
    e.inputs.add(on_u32(e.start_hour, s, [](uint32_t v) { return AppMsg::EditorStartHour{v}; }));
    e.inputs.add(on_u32(e.start_minute, s, [](uint32_t v) { return AppMsg::EditorStartMinute{v}; }));
    e.inputs.add(on_u32(e.end_hour, s, [](uint32_t v) { return AppMsg::EditorEndHour{v}; }));
    e.inputs.add(on_u32(e.end_minute, s, [](uint32_t v) { return AppMsg::EditorEndMinute{v}; }));
    e.inputs.add(on_u32(e.reminder_hours, s, [](uint32_t v) { return AppMsg::EditorReminderHours{v}; }));
    e.inputs.add(on_u32(e.reminder_minutes, s, [](uint32_t v) { return AppMsg::EditorReminderMinutes{v}; }));
    e.inputs.add(on_u32(e.repeat_hours, s, [](uint32_t v) { return AppMsg::EditorRepeatHours{v}; }));
    e.inputs.add(on_u32(e.repeat_minutes, s, [](uint32_t v) { return AppMsg::EditorRepeatMinutes{v}; }));
    e.inputs.add(on_toggle(e.all_day, s, [](bool v) { return AppMsg::EditorAllDay{v}; }));
    e.inputs.add(on_toggle(e.reminder_check, s, [](bool v) { return AppMsg::EditorReminderEnabled{v}; }));
    e.inputs.add(on_toggle(e.repeat_check, s, [](bool v) { return AppMsg::EditorRepeatAllDay{v}; }));
}

void wire_settings_page(SettingsWidgets& st, const MessageSender& s) {
    connect_click(st.back, s, AppMsg::CancelSettings{});
    connect_click(st.cancel, s, AppMsg::CancelSettings{});
    connect_click(st.save, s, AppMsg::SaveSettings{});
    connect_click(st.open_config, s, AppMsg::OpenConfig{});
    st.inputs.add(on_text(st.font_family, s, [](std::string v) { return AppMsg::SettingsFontFamily{std::move(v)}; }));
    st.inputs.add(on_text(st.terminal_command, s,
                          [](std::string v) { return AppMsg::SettingsTerminalCommand{std::move(v)}; }));
    st.inputs.add(
        on_text(st.terminal_args, s, [](std::string v) { return AppMsg::SettingsTerminalArgs{std::move(v)}; }));
    st.inputs.add(
        on_text(st.editor_command, s, [](std::string v) { return AppMsg::SettingsEditorCommand{std::move(v)}; }));
    st.inputs.add(on_text(st.editor_args, s, [](std::string v) { return AppMsg::SettingsEditorArgs{std::move(v)}; }));
    st.inputs.add(on_u32(st.font_size, s, [](uint32_t v) { return AppMsg::SettingsFontSize{v}; }));
    st.inputs.add(st.default_duration.connect_value_changed([s, &spin = st.default_duration] {
        s.send(AppMsg::SettingsDefaultDuration{saturate_signed(spin.get_value())});
    }));
    st.inputs.add(st.default_reminder.connect_value_changed([s, &spin = st.default_reminder] {
        s.send(AppMsg::SettingsDefaultReminder{saturate_signed(spin.get_value())});
    }));
    st.inputs.add(st.sync_interval.connect_value_changed([s, &spin = st.sync_interval] {
        s.send(AppMsg::SettingsSyncInterval{saturate<uint64_t>(spin.get_value())});
    }));
    st.inputs.add(on_selected(st.theme, s, [](std::string v) { return AppMsg::SettingsTheme{std::move(v)}; }));
    st.inputs.add(on_selected(st.language, s, [](std::string v) { return AppMsg::SettingsLanguage{std::move(v)}; }));
    st.inputs.add(
        on_selected(st.week_start, s, [](std::string v) { return AppMsg::SettingsWeekStart{std::move(v)}; }));
    st.inputs.add(st.events_switch.connect_active_changed(
        [s, &sw = st.events_switch] { s.send(AppMsg::SettingsShowEvents{sw.get_active()}); }));
}

}  // namespace

PopupComponent::PopupComponent(const PopupStart& start)
    : surface_(window_, widgets_.root), drain_(std::make_shared<Drain>()) {
    drain_->component = this;
    window_.set_title("Pellor Calendar");
    // A height of 0 means "the natural height of the page shown". Not -1:
    // gtk4-layer-shell 1.0.x passes a -1 on to the compositor as the
    // surface's height (4294967295), which sway answers by aborting.
    window_.set_default_size(398, 0);
    window_.set_resizable(false);
    window_.set_decorated(false);
    window_.set_focusable(true);
    window_.add_css_class("pellor-calendar-window");

    configure_layer_surface(window_);
    apply_style(start.paths);

    std::optional<PreloadedEvents> preloaded;
    if (start.today_events.valid()) preloaded = start.today_events.get();
    model_ = make_app_model(start.paths, start.config, start.position, surface_, std::move(preloaded));
    surface_.share_geometry(model_.geometry);
    surface_.on_click_outside([s = queue_.sender()] { s.send(AppMsg::ClickOutside{}); });

    std::weak_ptr<Drain> weak = drain_;
    queue_.set_wakeup([weak] {
        auto drain = weak.lock();
        if (!drain || drain->scheduled.exchange(true)) return;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain_idle, new std::weak_ptr<Drain>(weak), free_weak);
    });

    theme_watch_.start({model_.paths.theme_cache_file, model_.paths.active_theme_file},
                       [this] { check_theme_files(); });
    // A change made while the model was read came before the watch.
    check_theme_files();

    std::optional<InstanceListener> listener;
    if (start.listener && start.listener->fd() >= 0)
        listener = std::move(*start.listener);
    else
        listener = bind_instance_socket(model_.paths);
    if (listener) {
        spawn_instance_server(std::move(*listener), message_sink(queue_.sender()));
        serving_ = true;
    }

    settings_icon_.emplace(gdk_display_get_default(), model_.paths.settings_icon_file, kSettingsIconName);
    build_widget_tree(widgets_, model_.language, model_.config.calendar.week_start, list_themes(model_.paths));
    settings_icon_->attach(GTK_BUTTON(widgets_.settings.gobj()));
    // The window holds the card through the bin that keeps its surface a
    // whole number of device pixels (whole_pixel_bin.hpp).
    gtk_window_set_child(window_.gobj(), whole_pixel_bin_new(GTK_WIDGET(widgets_.root.gobj())));
    connect_signals();

    refresh_view(model_, widgets_, queue_.sender());
    // The first presentation waits for the compositor; from here on a
    // compositor that goes away ends the popup instead of stranding it.
    display_watch_.start(gdk_display_get_default(),
                         serving_ ? std::optional<fs::path>(model_.paths.socket_file()) : std::nullopt);
    surface_.place_and_present(*model_.geometry, model_.position);
    display_watch_.watch_first_frame(GTK_WIDGET(window_.gobj()));
    load_theme_on_first_input(GTK_WIDGET(window_.gobj()));
    // The first month came from a load done before this module was loaded.
    // The index that makes each later step quick is built on a thread once
    // the first frame is out: started sooner, it competes with that frame
    // for the processor.
    warm_start_.start(GTK_WIDGET(window_.gobj()), kWarmStartLatestMs, [this] {
        settings_icon_->remember();
        start_warm_events();
    });
}

void PopupComponent::start_warm_events() {
    if (warm_events_.joinable()) return;
    try {
        warm_events_ = std::jthread([db = model_.paths.database_file] {
            warm_visible_events(db);
            // The start is over by now: the first frame and this index,
            // whose read's row buffers are freed.
            return_memory_when_idle();
        });
    } catch (const std::system_error&) {
        // The first navigation builds it instead.
    }
}

PopupComponent::~PopupComponent() {
    warm_start_.cancel();
    theme_watch_.cancel();
    drain_->component = nullptr;
    queue_.close();
}

void PopupComponent::process_pending() {
    MessageSender sender = queue_.sender();
    while (auto msg = queue_.try_pop()) {
        update(model_, std::move(*msg));
        // The editor's and the settings' fields are drawn by the user's
        // theme, however they were opened.
        if (!model_.panel.is_calendar()) load_pending_theme();
        refresh_view(model_, widgets_, sender);
        surface_.refit();
    }
}

bool PopupComponent::handle_key(unsigned keyval, GdkModifierType state) {
    bool control = (state & GDK_CONTROL_MASK) == GDK_CONTROL_MASK;
    auto msg = key_message(keyval, control, focus_in_text_field(window_));
    if (!msg) return false;
    queue_.sender().send(std::move(*msg));
    return true;
}

void PopupComponent::check_theme_files() {
    ThemeStamps now = read_theme_stamps(model_.paths);
    if (now == *model_.theme_stamps) return;
    *model_.theme_stamps = now;
    queue_.sender().send(AppMsg::ReloadTheme{});
}

void PopupComponent::connect_signals() {
    MessageSender s = queue_.sender();
    AppWidgets& w = widgets_;
    auto on_click = [&s](gtk::Button& b, AppMsg msg) { connect_click(b, s, std::move(msg)); };

    on_click(w.previous_year, AppMsg::PreviousYear{});
    on_click(w.previous_month, AppMsg::PreviousMonth{});
    on_click(w.next_month, AppMsg::NextMonth{});
    on_click(w.next_year, AppMsg::NextYear{});
    on_click(w.today, AppMsg::Today{});
    on_click(w.add_event, AppMsg::OpenNewEvent{});
    on_click(w.settings, AppMsg::OpenSettings{});

    for (gtk::Button& b : w.day_buttons) {
        b.connect_clicked([s, &b] {
            if (auto date = day_button_date(b)) s.send(AppMsg::SelectDay{*date});
        });
    }

    // The other pages are wired when they are built.
    w.wire_editor = [s](EditorWidgets& e) { wire_editor_page(e, s); };
    w.wire_settings = [s](SettingsWidgets& st) { wire_settings_page(st, s); };

    // Focus leaving the toplevel: the click-outside test.
    window_.connect_property_changed("is-active", [this, s] { popup_lost_focus(window_, *model_.geometry, s); });

    // Capture phase: the map sees keys before the focused widget, so Escape
    // works everywhere and the map itself decides what typing keeps.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), this);
    window_.add_controller(keys);
}

}  // namespace pellor
