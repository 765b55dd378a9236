#pragma once
// The view refresh: after every message, the widgets are brought in line
// with the model. Input handlers are blocked meanwhile, so writing a value
// sends no message.
#include <optional>
#include <string>
#include <vector>

#include "ui/app/app_model.hpp"
#include "ui/app/message_queue.hpp"
#include "ui/gtk/widgets.hpp"

namespace pellor {

void refresh_view(const AppModel& model, AppWidgets& widgets, const MessageSender& sender);

// The parts, in the order the refresh runs them.
void refresh_month(const AppModel& model, AppWidgets& widgets, Date today);
// `occurrences` go with `events`, one each, into the rows' open messages.
void rebuild_agenda(gtk::ListBox& agenda, const std::vector<CalendarEvent>& events,
                    const std::vector<std::optional<Instant>>& occurrences, Language language,
                    const MessageSender& sender, const std::vector<CalendarRecord>& calendars = {});
// `failure`, when given, is the editor's one error line; `question`, when
// given, replaces the save and delete buttons with the choice of scope.
void refresh_editor(EditorWidgets& widgets, const EditorForm& form, const EditorFailure* failure, Language language,
                    std::optional<EditorFailure::Action> question = std::nullopt,
                    const std::vector<CalendarRecord>& calendars = {});
void refresh_settings(SettingsWidgets& widgets, const SettingsForm& form, Language language);

// The date a day button carries, if any.
std::optional<Date> day_button_date(gtk::Widget& button);

// Selects the first item whose text is `text`, else item 0.
void select_dropdown_text(gtk::DropDown& dropdown, const std::string& text);
// The selected item's text; empty when nothing is selected.
std::string dropdown_text(const gtk::DropDown& dropdown);

// The window's focus widget is `widget` or lies inside it.
bool has_keyboard_focus(gtk::Widget& widget);

}  // namespace pellor
