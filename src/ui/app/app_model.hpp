#pragma once
// The popup component's state and its update step. Nothing here touches
// the GUI toolkit: window effects go through WindowSurface.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <unordered_map>
#include <vector>

#include "calendar/event.hpp"
#include "calendar/month.hpp"
#include "storage/visible_events.hpp"
#include "config/config.hpp"
#include "i18n/language.hpp"
#include "config/paths.hpp"
#include "config/theme.hpp"
#include "ui/app/event_editor.hpp"
#include "ui/app/messages.hpp"
#include "ui/app/window_surface.hpp"

namespace pellor {

// Why the editor's last save or delete failed. Shown in the editor, which
// stays open with the form as typed, until the next try or the panel closes.
struct EditorFailure {
    enum class Action { Save, Delete };
    Action action = Action::Save;
    std::string detail;  // the error's display text
    bool operator==(const EditorFailure&) const = default;
};

struct ActivePanel {
    struct Calendar {
        bool operator==(const Calendar&) const = default;
    };
    struct Editor {
        EditorForm form;
        std::optional<EditorFailure> failure;
        // A save or delete of an occurrence waits for the answer to which
        // occurrences it means, asked in the editor itself.
        std::optional<EditorFailure::Action> question;
        bool operator==(const Editor&) const = default;
    };
    struct Settings {
        SettingsForm form;
        bool operator==(const Settings&) const = default;
    };
    std::variant<Calendar, Editor, Settings> state;

    bool is_calendar() const { return std::holds_alternative<Calendar>(state); }
    EditorForm* editor() {
        auto* e = std::get_if<Editor>(&state);
        return e ? &e->form : nullptr;
    }
    const EditorForm* editor() const {
        auto* e = std::get_if<Editor>(&state);
        return e ? &e->form : nullptr;
    }
    const EditorFailure* editor_failure() const {
        auto* e = std::get_if<Editor>(&state);
        return e && e->failure ? &*e->failure : nullptr;
    }
    std::optional<EditorFailure::Action> editor_question() const {
        auto* e = std::get_if<Editor>(&state);
        return e ? e->question : std::nullopt;
    }
    SettingsForm* settings() {
        auto* s = std::get_if<Settings>(&state);
        return s ? &s->form : nullptr;
    }
    const SettingsForm* settings() const {
        auto* s = std::get_if<Settings>(&state);
        return s ? &s->form : nullptr;
    }
    bool operator==(const ActivePanel&) const = default;
};

struct AppModel {
    ActivePanel panel;
    AppPaths paths;
    AppConfig config;
    std::vector<CalendarEvent> day_events;
    // Per day_events entry: the occurrence it shows of a repeating event.
    std::vector<std::optional<Instant>> day_occurrences;
    WindowSurface* window = nullptr;  // the window and its root box; not owned
    DateSet event_days;
    std::unordered_map<Date, uint16_t, DateHash> event_counts;  // entries of each marked day's list
    std::vector<CalendarRecord> calendars;                      // as the last load read them
    std::shared_ptr<PopupGeometry> geometry = std::make_shared<PopupGeometry>();
    std::shared_ptr<ThemeStamps> theme_stamps = std::make_shared<ThemeStamps>();
    ClickPosition position;
    Date month;
    Date selected;
    bool events_active = false;
    Language language = Language::EnUs;
};

// The model a new popup starts with: today selected, its month shown and
// loaded, the language detected, the events switch from its file (or the
// configuration when the file says neither), the theme files' stamps.
// `preloaded` events stand in for the load when they were read for today.
AppModel make_app_model(AppPaths paths, AppConfig config, ClickPosition position, WindowSurface& window,
                        std::optional<PreloadedEvents> preloaded = std::nullopt);

// Applies one message. Never fails: a failed save or delete of the editor
// keeps it open with the failure to show and logs it; other errors of the
// operations it calls are dropped and the model stays as the step leaves it.
void update(AppModel& model, AppMsg msg);

// The messages after which the visible events are read again.
bool reloads_visible_events(const AppMsg& msg);

}  // namespace pellor
