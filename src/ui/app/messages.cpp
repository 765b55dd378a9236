/*
 * Turns messages into readable text: the variant's index picks a name from a table, and a visitor
 * renders the payload by its type. debug_string joins the two, adding parentheses only when the
 * message's struct has data. The table and the variant must list the same messages in the same
 * order, since only the index links them.
 */
#include "ui/app/messages.hpp"

#include <type_traits>

#include "support/error.hpp"

namespace pellor {

namespace {

constexpr const char* kNames[] = {
    "PreviousMonth",
    "NextMonth",
    "PreviousYear",
    "NextYear",
    "Today",
    "MoveDays",
    "SelectDay",
    "OpenNewEvent",
    "OpenEditEvent",
    "EditorTitle",
    "EditorLocation",
    "EditorDescription",
    "EditorStartHour",
    "EditorStartMinute",
    "EditorEndHour",
    "EditorEndMinute",
    "EditorAllDay",
    "EditorReminderEnabled",
    "EditorReminderHours",
    "EditorReminderMinutes",
    "EditorRepeatAllDay",
    "EditorRepeatHours",
    "EditorRepeatMinutes",
    "SaveEditor",
    "DeleteEvent",
    "CancelEditor",
    "OpenConfig",
    "OpenSettings",
    "CancelSettings",
    "SaveSettings",
    "SettingsFontFamily",
    "SettingsFontSize",
    "SettingsTheme",
    "SettingsLanguage",
    "SettingsWeekStart",
    "SettingsShowEvents",
    "SettingsDefaultDuration",
    "SettingsDefaultReminder",
    "SettingsSyncInterval",
    "SettingsEditorCommand",
    "SettingsEditorArgs",
    "SettingsTerminalCommand",
    "SettingsTerminalArgs",
    "ReloadConfig",
    "Toggle",
    "Show",
    "Hide",
    "ClickOutside",
    "ReloadTheme",
    "EditorRepeat",
    "ApplyToOccurrence",
    "ApplyToSeries",
    "EditorCalendar",
};
// Catches a missing or extra name but not two swapped ones; a new message needs its name at the
// position it has in AppMsg::Variant.
static_assert(sizeof kNames / sizeof kNames[0] == kAppMsgCount);

std::string render(const std::string& s) { return debug_quote(s); }
std::string render(bool b) { return b ? "true" : "false"; }
std::string render(int64_t v) { return std::to_string(v); }
std::string render(uint64_t v) { return std::to_string(v); }
std::string render(uint32_t v) { return std::to_string(v); }
std::string render(const Date& d) { return format_date(d); }
std::string render(RepeatChoice c) {
    // Indexed by the enumerator's number, so these must follow RepeatChoice's order, and a new
    // choice needs an entry here.
    constexpr const char* kChoices[] = {"Never", "Daily", "Weekly", "Monthly", "Yearly", "Custom"};
    return kChoices[static_cast<size_t>(c)];
}
std::string render(const ClickPosition& p) {
    if (!p) return "None";
    return "Some((" + std::to_string(p->first) + ", " + std::to_string(p->second) + "))";
}

// Lets a message with a member named value be rendered by that member's type, with no branch of
// its own in payload.
template <class T>
concept HasValue = requires(const T& t) { t.value; };

std::string payload(const AppMsg& msg) {
    return std::visit(
        [](const auto& m) -> std::string {
            using M = std::decay_t<decltype(m)>;
            if constexpr (HasValue<M>)
                return render(m.value);
            else if constexpr (std::is_same_v<M, AppMsg::MoveDays>)
                return render(m.days);
            else if constexpr (std::is_same_v<M, AppMsg::SelectDay>)
                return render(m.date);
            else if constexpr (std::is_same_v<M, AppMsg::OpenEditEvent>)
                return m.occurrence ? render(m.id) + ", " + format_timestamp(*m.occurrence) : render(m.id);
            else if constexpr (std::is_same_v<M, AppMsg::Toggle> || std::is_same_v<M, AppMsg::Show>)
                return render(m.position);
            else
                return {};
        },
        msg.value);
}

}  // namespace

// An index at or past kAppMsgCount, including the npos of a valueless variant, yields "?".
const char* message_name(std::size_t index) { return index < kAppMsgCount ? kNames[index] : "?"; }
const char* message_name(const AppMsg& msg) { return message_name(msg.value.index()); }

std::string debug_string(const AppMsg& msg) {
    std::string out = message_name(msg);
    std::string p = payload(msg);
    // Tests the struct rather than the text, so an absent position still shows: an empty Toggle
    // gives Toggle(None), while Hide, which has no members, gives just Hide.
    bool has_payload = std::visit(
        [](const auto& m) { return !std::is_empty_v<std::decay_t<decltype(m)>>; }, msg.value);
    if (has_payload) out += "(" + p + ")";
    return out;
}

}  // namespace pellor
