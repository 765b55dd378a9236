/*
 * Defines what the popup's queue carries: one small struct per message, gathered in a std::variant
 * that AppMsg wraps. A sender writes a message struct where an AppMsg is expected and the
 * converting constructor wraps it; a receiver tests with is(), reads with get() or visits the
 * variant. The order of the alternatives gives each message its number, which the name table
 * relies on.
 */
#pragma once
// The popup's messages: every user action, timer and instance command
// becomes one AppMsg, handled by update() on the GUI thread.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "calendar/series_edit.hpp"
#include "calendar/time.hpp"

namespace pellor {

using ClickPosition = std::optional<std::pair<int32_t, int32_t>>;

// Two messages are equal when they hold the same alternative with equal payloads, so Hide and
// CancelEditor differ although both are empty.
struct AppMsg {
    struct PreviousMonth { bool operator==(const PreviousMonth&) const = default; };
    struct NextMonth { bool operator==(const NextMonth&) const = default; };
    struct PreviousYear { bool operator==(const PreviousYear&) const = default; };
    struct NextYear { bool operator==(const NextYear&) const = default; };
    struct Today { bool operator==(const Today&) const = default; };
    struct MoveDays { int64_t days = 0; bool operator==(const MoveDays&) const = default; };
    struct SelectDay { Date date; bool operator==(const SelectDay&) const = default; };
    struct OpenNewEvent { bool operator==(const OpenNewEvent&) const = default; };
    // The row's id, and for an occurrence of a repeating event the start its
    // series gives it (its RECURRENCE-ID).
    struct OpenEditEvent {
        int64_t id = 0;
        // Empty when no particular occurrence is meant; debug_string then prints the id alone, as
        // in OpenEditEvent(7).
        std::optional<Instant> occurrence;
        // Must be spelled out, since the constructor below takes away the implicit one. It gives
        // id 0 and no occurrence.
        OpenEditEvent() = default;
        OpenEditEvent(int64_t row, std::optional<Instant> at = std::nullopt) : id(row), occurrence(at) {}
        bool operator==(const OpenEditEvent&) const = default;
    };
    // The member name value is what lets the debug printer handle this message and others like it.
    // A payload under another name needs its own branch in payload(), or it prints as empty
    // parentheses.
    struct EditorTitle { std::string value; bool operator==(const EditorTitle&) const = default; };
    struct EditorLocation { std::string value; bool operator==(const EditorLocation&) const = default; };
    struct EditorDescription { std::string value; bool operator==(const EditorDescription&) const = default; };
    struct EditorStartHour { uint32_t value = 0; bool operator==(const EditorStartHour&) const = default; };
    struct EditorStartMinute { uint32_t value = 0; bool operator==(const EditorStartMinute&) const = default; };
    struct EditorEndHour { uint32_t value = 0; bool operator==(const EditorEndHour&) const = default; };
    struct EditorEndMinute { uint32_t value = 0; bool operator==(const EditorEndMinute&) const = default; };
    struct EditorAllDay { bool value = false; bool operator==(const EditorAllDay&) const = default; };
    struct EditorReminderEnabled { bool value = false; bool operator==(const EditorReminderEnabled&) const = default; };
    struct EditorReminderHours { uint32_t value = 0; bool operator==(const EditorReminderHours&) const = default; };
    struct EditorReminderMinutes { uint32_t value = 0; bool operator==(const EditorReminderMinutes&) const = default; };
    struct EditorRepeatAllDay { bool value = false; bool operator==(const EditorRepeatAllDay&) const = default; };
    struct EditorRepeatHours { uint32_t value = 0; bool operator==(const EditorRepeatHours&) const = default; };
    struct EditorRepeatMinutes { uint32_t value = 0; bool operator==(const EditorRepeatMinutes&) const = default; };
    struct SaveEditor { bool operator==(const SaveEditor&) const = default; };
    struct DeleteEvent { bool operator==(const DeleteEvent&) const = default; };
    struct CancelEditor { bool operator==(const CancelEditor&) const = default; };
    struct OpenConfig { bool operator==(const OpenConfig&) const = default; };
    struct OpenSettings { bool operator==(const OpenSettings&) const = default; };
    struct CancelSettings { bool operator==(const CancelSettings&) const = default; };
    struct SaveSettings { bool operator==(const SaveSettings&) const = default; };
    struct SettingsFontFamily { std::string value; bool operator==(const SettingsFontFamily&) const = default; };
    // The debug printer has overloads for uint32_t, uint64_t and int64_t; a plain int payload
    // would match several equally well and not compile.
    struct SettingsFontSize { uint32_t value = 0; bool operator==(const SettingsFontSize&) const = default; };
    struct SettingsTheme { std::string value; bool operator==(const SettingsTheme&) const = default; };
    struct SettingsLanguage { std::string value; bool operator==(const SettingsLanguage&) const = default; };
    struct SettingsWeekStart { std::string value; bool operator==(const SettingsWeekStart&) const = default; };
    struct SettingsShowEvents { bool value = false; bool operator==(const SettingsShowEvents&) const = default; };
    struct SettingsDefaultDuration { int64_t value = 0; bool operator==(const SettingsDefaultDuration&) const = default; };
    struct SettingsDefaultReminder { int64_t value = 0; bool operator==(const SettingsDefaultReminder&) const = default; };
    struct SettingsSyncInterval { uint64_t value = 0; bool operator==(const SettingsSyncInterval&) const = default; };
    struct SettingsEditorCommand { std::string value; bool operator==(const SettingsEditorCommand&) const = default; };
    struct SettingsEditorArgs { std::string value; bool operator==(const SettingsEditorArgs&) const = default; };
    struct SettingsTerminalCommand { std::string value; bool operator==(const SettingsTerminalCommand&) const = default; };
    struct SettingsTerminalArgs { std::string value; bool operator==(const SettingsTerminalArgs&) const = default; };
    struct ReloadConfig { bool operator==(const ReloadConfig&) const = default; };
    // Empty when there are no coordinates; instance_message takes it straight from the request.
    struct Toggle { ClickPosition position; bool operator==(const Toggle&) const = default; };
    struct Show { ClickPosition position; bool operator==(const Show&) const = default; };
    struct Hide { bool operator==(const Hide&) const = default; };
    struct ClickOutside { bool operator==(const ClickOutside&) const = default; };
    struct ReloadTheme { bool operator==(const ReloadTheme&) const = default; };
    struct EditorRepeat {
        RepeatChoice value = RepeatChoice::Never;
        bool operator==(const EditorRepeat&) const = default;
    };
    // The answers to the editor's question which occurrences a save or a
    // delete means.
    struct ApplyToOccurrence {
        // No id or date travels with the answer, so the handler must already know which save or
        // delete was asked about.
        bool operator==(const ApplyToOccurrence&) const = default;
    };
    struct ApplyToSeries {
        bool operator==(const ApplyToSeries&) const = default;
    };
    // The calendar a new event goes to, by id.
    struct EditorCalendar {
        // A plain id with no way to say none, unlike the form's optional calendar_id, where none
        // means Local.
        int64_t value = 0;
        bool operator==(const EditorCalendar&) const = default;
    };

    // The order is the message numbering (0..52).
    using Variant =
        std::variant<PreviousMonth, NextMonth, PreviousYear, NextYear, Today, MoveDays, SelectDay, OpenNewEvent,
                     OpenEditEvent, EditorTitle, EditorLocation, EditorDescription, EditorStartHour, EditorStartMinute,
                     EditorEndHour, EditorEndMinute, EditorAllDay, EditorReminderEnabled, EditorReminderHours,
                     EditorReminderMinutes, EditorRepeatAllDay, EditorRepeatHours, EditorRepeatMinutes, SaveEditor,
                     DeleteEvent, CancelEditor, OpenConfig, OpenSettings, CancelSettings, SaveSettings,
                     SettingsFontFamily, SettingsFontSize, SettingsTheme, SettingsLanguage, SettingsWeekStart,
                     SettingsShowEvents, SettingsDefaultDuration, SettingsDefaultReminder, SettingsSyncInterval,
                     SettingsEditorCommand, SettingsEditorArgs, SettingsTerminalCommand, SettingsTerminalArgs,
                     ReloadConfig, Toggle, Show, Hide, ClickOutside, ReloadTheme, EditorRepeat, ApplyToOccurrence,
                     ApplyToSeries, EditorCalendar>;

    // Its index() is the message number: PreviousMonth is 0, MoveDays 5, EditorCalendar 52. A new
    // alternative in the middle shifts all the later numbers, and the name table must shift with
    // them.
    Variant value;

    // Holds the first alternative, so a default AppMsg is a real PreviousMonth message, not an
    // empty one.
    AppMsg() = default;
    // Implicit on purpose of use: instance_message can return a bare Toggle where an AppMsg is
    // due. The second condition keeps AppMsg itself out, so copies and moves go to the implicit
    // constructors.
    template <class M>
        requires std::is_constructible_v<Variant, M&&> && (!std::is_same_v<std::remove_cvref_t<M>, AppMsg>)
    AppMsg(M&& m) : value(std::forward<M>(m)) {}

    template <class M>
    bool is() const { return std::holds_alternative<M>(value); }
    // Null when the message is of another type. The pointer leads into this AppMsg, so it is valid
    // only until the object is destroyed or given another message.
    template <class M>
    const M* get() const { return std::get_if<M>(&value); }

    bool operator==(const AppMsg&) const = default;
};

inline constexpr std::size_t kAppMsgCount = std::variant_size_v<AppMsg::Variant>;
// Adding or removing a message stops the build here until the number is changed; the name table
// needs the same update.
static_assert(kAppMsgCount == 53);

// The variant's name: "SaveEditor".
const char* message_name(const AppMsg& msg);
// The text is a string literal, so callers may keep the pointer and must not free it.
const char* message_name(std::size_t index);
// The name with the payload in parentheses: MoveDays(-1),
// EditorTitle("Lunch"), Toggle(Some((10, 20))), Toggle(None).
std::string debug_string(const AppMsg& msg);

}  // namespace pellor
