/*
 * Drives the popup's model by handing messages to update() and then looks at the model's fields,
 * the rows in the SQLite store and the effects a recording window surface has noted. The shared
 * fixture fixes the local zone, works in a temporary directory and puts small scripts first in
 * PATH, so that service and terminal commands are logged instead of run. Two fixtures extend it,
 * one with a weekly series and one with remote calendars. Tests read the store through a fresh
 * connection, so they see what was really written. The remaining tests cover message names, the
 * message queue, form conversion, repeat choices and colour checks without the fixture.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "log_capture.hpp"
#include "support/logging.hpp"
#include "storage/database.hpp"
#include "temp_dir.hpp"
#include "zone.hpp"
#include "storage/sync_state.hpp"
#include "ui/app/app_model.hpp"
#include "ui/app/calendars.hpp"
#include "ui/app/message_queue.hpp"
#include "calendar/occurrences.hpp"
#include "ical/import.hpp"

using namespace pellor;
using namespace std::chrono;
using pellor::test::read_text;
using pellor::test::ScopedEnv;
using pellor::test::TempDir;
using pellor::test::write_text;

namespace {

using pellor::test::LocalZone;
using pellor::test::ymd;

// Records every window effect in order; placement behaves like the real one
// as far as the model can see (visible, a new generation, a rectangle).
class RecordingSurface : public WindowSurface {
public:
    // Starts visible, so the first Toggle in a test hides the window. Tests that need a hidden
    // window set this to false themselves.
    bool visible = true;
    std::vector<std::string> effects;
    // The plans in the order they were applied. The effects list only says that a style was
    // applied; this says which one.
    std::vector<StylePlan> styles;

    bool is_visible() const override { return visible; }
    void hide() override {
        effects.push_back("hide");
        visible = false;
    }
    void configure_layer_surface() override { effects.push_back("configure_layer_surface"); }
    void place_and_present(PopupGeometry& geometry, const ClickPosition& position) override {
        // The position is written into the effect's text, so one comparison of strings checks both
        // the order of calls and where the window went: "place_and_present(1700,30)", or "(none)"
        // when there was no click.
        effects.push_back(position ? "place_and_present(" + std::to_string(position->first) + "," +
                                         std::to_string(position->second) + ")"
                                   : "place_and_present(none)");
        // The geometry belongs to the model and is changed in place. Each placement counts as a
        // new generation and starts unarmed.
        geometry.generation++;
        geometry.armed = false;
        geometry.rect = PopupRect{1, 2, 398, 520};
        visible = true;
    }
    void apply_style(const StylePlan& plan) override {
        effects.push_back("apply_style");
        styles.push_back(plan);
    }
};

// Members are initialised from top to bottom and several depend on those above them, so their
// order is part of the set-up. Each test gets a new object, hence its own directory, store and
// model.
class UpdateTest : public ::testing::Test {
protected:
    // Must come before today and future, which ask for the local date. With local time equal to
    // UTC, tests can write an expected local 09:00 simply as date_at_utc(day, 9, 0).
    LocalZone zone{"UTC0"};
    TempDir dir;
    AppPaths paths = pellor::test::temp_paths(dir);
    std::filesystem::path bin = dir / "bin";
    std::filesystem::path calls = dir / "calls.log";
    // Empty until SetUp has written the scripts and knows the new value. It goes away with the
    // fixture, so the changed PATH is tied to one test.
    std::optional<ScopedEnv> path_env;
    // The model is given this object in SetUp and update() calls it through the model. Declared
    // before the model, it is destroyed after it.
    RecordingSurface surface;
    AppModel model;
    Date today = local_today();
    // Far enough ahead that events stored on it are not in the past, which saving refuses.
    Date future = *step_days(local_today(), 40);

    void SetUp() override {
        // Stand-ins for the programs that cannot run here: each records its
        // name and argument vector, one line per run.
        for (const char* name : {"systemctl", "pkill", "fake-terminal"}) {
            auto script = bin / name;
            // A call such as systemctl --user disable is logged as "systemctl <--user> <disable>",
            // so the bounds of each argument stay visible. The braces gather all the output under
            // one append to the log. The log's path stands in single quotes and therefore must not
            // contain one.
            write_text(script, "#!/bin/sh\n{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf ' <%s>' "
                               "\"$a\"; done; printf '\\n'; } >> '" +
                                   calls.string() + "'\n");
            ::chmod(script.c_str(), 0755);
        }
        const char* old = std::getenv("PATH");
        // The scripts' directory goes in front, so their names are found there first. The old PATH
        // stays behind it because the scripts themselves call basename.
        path_env.emplace("PATH", (bin.string() + ":" + (old ? old : "/usr/bin:/bin")).c_str());
        AppConfig config;
        config.terminal.command = "fake-terminal";
        // The click position given here, 1700,30, is the one later tests expect when a save or a
        // reload places the window again. The model also starts with its own copy of the paths,
        // which some tests change without touching the fixture's.
        model = make_app_model(paths, config, std::pair{1700, 30}, surface);
    }

    // A log that does not exist cannot be opened and reads as no lines, so an empty result means
    // that none of the scripts has run.
    std::vector<std::string> call_lines() {
        std::vector<std::string> out;
        std::ifstream in(calls);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // Writes straight to the store, past update() and its rules, into calendar 1. The model does
    // not learn of the new row until a message reloads its events. On failure the test is marked
    // as failed and 0 is returned.
    int64_t store_event(const std::string& title, Instant start, Instant end, std::vector<int64_t> reminders = {},
                        EventSource source = EventSource::Local, bool all_day = false) {
        auto s = EventStore::open(paths.database_file);
        EXPECT_TRUE(s);
        auto e = CalendarEvent::create(1, title, start);
        e.end_utc = end;
        e.source = source;
        e.all_day = all_day;
        // The row gets exactly the reminders asked for, whatever create() may have put there.
        e.reminders.clear();
        for (auto m : reminders) e.reminders.push_back({std::nullopt, std::nullopt, m, std::nullopt});
        auto id = s->upsert_event(e);
        EXPECT_TRUE(id) << (id ? "" : id.error().debug());
        return id.value_or(0);
    }

    // Opens the store anew on each call, through the fixture's paths and not the model's.
    // Soft-deleted events are not in the list. The store has to open; a listing that fails reads
    // as empty.
    std::vector<CalendarEvent> stored() {
        auto s = EventStore::open(paths.database_file);
        return s->list_events().value_or(std::vector<CalendarEvent>{});
    }

    // Events are switched on first, because OpenNewEvent does nothing while they are off. The day
    // must be today or later for the same reason. A failed ASSERT returns from this helper alone,
    // and the calling test goes on.
    void open_editor_on(Date d) {
        model.events_active = true;
        update(model, AppMsg::SelectDay{d});
        update(model, AppMsg::OpenNewEvent{});
        ASSERT_NE(model.panel.editor(), nullptr);
    }

    static std::vector<std::string> titles(const std::vector<CalendarEvent>& events) {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.title);
        return out;
    }
};

// Every message, once, with a plausible payload.
std::vector<AppMsg> one_of_each(Date d) {
    // The order is that of the message variant's alternatives, which AppMsgNames checks index by
    // index. A new message has to be added at the matching place here and in the list of expected
    // names.
    return {AppMsg::PreviousMonth{},
            AppMsg::NextMonth{},
            AppMsg::PreviousYear{},
            AppMsg::NextYear{},
            AppMsg::Today{},
            AppMsg::MoveDays{1},
            AppMsg::SelectDay{d},
            AppMsg::OpenNewEvent{},
            AppMsg::OpenEditEvent{1},
            AppMsg::EditorTitle{"t"},
            AppMsg::EditorLocation{"l"},
            AppMsg::EditorDescription{"d"},
            AppMsg::EditorStartHour{1},
            AppMsg::EditorStartMinute{2},
            AppMsg::EditorEndHour{3},
            AppMsg::EditorEndMinute{4},
            AppMsg::EditorAllDay{true},
            AppMsg::EditorReminderEnabled{false},
            AppMsg::EditorReminderHours{5},
            AppMsg::EditorReminderMinutes{6},
            AppMsg::EditorRepeatAllDay{true},
            AppMsg::EditorRepeatHours{7},
            AppMsg::EditorRepeatMinutes{8},
            AppMsg::SaveEditor{},
            AppMsg::DeleteEvent{},
            AppMsg::CancelEditor{},
            AppMsg::OpenConfig{},
            AppMsg::OpenSettings{},
            AppMsg::CancelSettings{},
            AppMsg::SaveSettings{},
            AppMsg::SettingsFontFamily{"f"},
            AppMsg::SettingsFontSize{9},
            AppMsg::SettingsTheme{"t"},
            AppMsg::SettingsLanguage{"pt-BR"},
            AppMsg::SettingsWeekStart{"sunday"},
            AppMsg::SettingsShowEvents{true},
            AppMsg::SettingsDefaultDuration{30},
            AppMsg::SettingsDefaultReminder{5},
            AppMsg::SettingsSyncInterval{7},
            AppMsg::SettingsEditorCommand{"vim"},
            AppMsg::SettingsEditorArgs{"-n"},
            AppMsg::SettingsTerminalCommand{"foot"},
            AppMsg::SettingsTerminalArgs{"-a b"},
            AppMsg::ReloadConfig{},
            AppMsg::Toggle{std::pair{10, 20}},
            AppMsg::Show{std::nullopt},
            AppMsg::Hide{},
            AppMsg::ClickOutside{},
            AppMsg::ReloadTheme{},
            AppMsg::EditorRepeat{RepeatChoice::Weekly},
            AppMsg::ApplyToOccurrence{},
            AppMsg::ApplyToSeries{},
            AppMsg::EditorCalendar{3}};
}

}  // namespace

TEST(AppMsgNames, DebugNamesInMessageOrder) {
    auto msgs = one_of_each(ymd(2026, 3, 1));
    // Catches a message that was added to the variant but not to this list, before the positions
    // are compared.
    ASSERT_EQ(msgs.size(), kAppMsgCount);
    for (size_t i = 0; i < msgs.size(); i++) EXPECT_EQ(msgs[i].value.index(), i);
    std::vector<std::string> names;
    for (const auto& m : msgs) names.push_back(debug_string(m));
    EXPECT_EQ(names, (std::vector<std::string>{"PreviousMonth",
                                               "NextMonth",
                                               "PreviousYear",
                                               "NextYear",
                                               "Today",
                                               "MoveDays(1)",
                                               "SelectDay(2026-03-01)",
                                               "OpenNewEvent",
                                               "OpenEditEvent(1)",
                                               "EditorTitle(\"t\")",
                                               "EditorLocation(\"l\")",
                                               "EditorDescription(\"d\")",
                                               "EditorStartHour(1)",
                                               "EditorStartMinute(2)",
                                               "EditorEndHour(3)",
                                               "EditorEndMinute(4)",
                                               "EditorAllDay(true)",
                                               "EditorReminderEnabled(false)",
                                               "EditorReminderHours(5)",
                                               "EditorReminderMinutes(6)",
                                               "EditorRepeatAllDay(true)",
                                               "EditorRepeatHours(7)",
                                               "EditorRepeatMinutes(8)",
                                               "SaveEditor",
                                               "DeleteEvent",
                                               "CancelEditor",
                                               "OpenConfig",
                                               "OpenSettings",
                                               "CancelSettings",
                                               "SaveSettings",
                                               "SettingsFontFamily(\"f\")",
                                               "SettingsFontSize(9)",
                                               "SettingsTheme(\"t\")",
                                               "SettingsLanguage(\"pt-BR\")",
                                               "SettingsWeekStart(\"sunday\")",
                                               "SettingsShowEvents(true)",
                                               "SettingsDefaultDuration(30)",
                                               "SettingsDefaultReminder(5)",
                                               "SettingsSyncInterval(7)",
                                               "SettingsEditorCommand(\"vim\")",
                                               "SettingsEditorArgs(\"-n\")",
                                               "SettingsTerminalCommand(\"foot\")",
                                               "SettingsTerminalArgs(\"-a b\")",
                                               "ReloadConfig",
                                               "Toggle(Some((10, 20)))",
                                               "Show(None)",
                                               "Hide",
                                               "ClickOutside",
                                               "ReloadTheme",
                                               "EditorRepeat(Weekly)",
                                               "ApplyToOccurrence",
                                               "ApplyToSeries",
                                               "EditorCalendar(3)"}));
    // The start of the occurrence is printed only when the message carries one; the plain
    // OpenEditEvent(1) above has none.
    EXPECT_EQ(debug_string(AppMsg::OpenEditEvent{7, date_at_utc(ymd(2026, 3, 2), 9, 30)}),
              "OpenEditEvent(7, 2026-03-02T09:30:00+00:00)");
    EXPECT_EQ(debug_string(AppMsg::MoveDays{-1}), "MoveDays(-1)");
    // Quotes inside a text are escaped, so its end stays clear in the output.
    EXPECT_EQ(debug_string(AppMsg::EditorTitle{"say \"hi\""}), "EditorTitle(\"say \\\"hi\\\"\")");
}

// Four threads send 500 messages each, 2000 in all. Order is promised within one sender only:
// messages of different threads may mix in any way, so the check follows each thread separately.
TEST(MessageQueue, KeepsArrivalOrderAcrossThreadsAndRefusesWhenClosed) {
    MessageQueue queue;
    std::atomic<int> wakeups{0};
    queue.set_wakeup([&] { wakeups++; });
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([sender = queue.sender(), t] {
            // Packs the thread and its counter into one number: thread 2, message 17 is 200017.
            // Dividing by 100000 gives back 2 and the remainder gives 17, which works as long as a
            // thread sends fewer than 100000 messages.
            for (int i = 0; i < kEach; i++) sender.send(AppMsg::MoveDays{t * 100000 + i});
        });
    for (auto& th : threads) th.join();
    auto all = queue.drain();
    ASSERT_EQ(all.size(), size_t{kThreads * kEach});
    // One wakeup for each message; several sent close together are not merged into one call.
    EXPECT_EQ(wakeups.load(), kThreads * kEach);
    // Starts at -1 so that each thread's first counter, 0, counts as greater.
    std::vector<int64_t> last(kThreads, -1);
    for (const auto& m : all) {
        int64_t v = m.get<AppMsg::MoveDays>()->days;
        int t = static_cast<int>(v / 100000);
        EXPECT_GT(v % 100000, last[t]);  // each sender's messages stay in its order
        last[t] = v % 100000;
    }
    MessageSender sender = queue.sender();
    ASSERT_TRUE(sender.send(AppMsg::Hide{}));
    // Closing refuses new messages but keeps those already queued: the Hide sent before can still
    // be taken out, and the refused Show never turns up.
    queue.close();
    EXPECT_TRUE(sender.is_closed());
    EXPECT_FALSE(sender.send(AppMsg::Show{}));
    EXPECT_EQ(queue.try_pop(), AppMsg(AppMsg::Hide{}));
    EXPECT_EQ(queue.try_pop(), std::nullopt);
    // A sender that was made without a queue reports failure like one whose queue is closed.
    EXPECT_FALSE(MessageSender{}.send(AppMsg::Hide{}));
}

// The switch file decides when it says true or false. When it is absent or holds anything else,
// such as "maybe", the configured value counts.
TEST_F(UpdateTest, StartsOnTodayWithTheSwitchFileOverTheConfiguration) {
    EXPECT_EQ(model.selected, today);
    EXPECT_EQ(model.month, first_of_month(today));
    EXPECT_EQ(model.position, (ClickPosition{std::pair{1700, 30}}));
    EXPECT_TRUE(model.panel.is_calendar());
    EXPECT_EQ(*model.geometry, PopupGeometry{});

    struct Case {
        std::optional<std::string> file;
        bool configured;
        bool expected;
    } cases[] = {{"true\n", false, true}, {"false\n", true, false}, {std::nullopt, true, true},
                 {std::nullopt, false, false}, {"maybe\n", true, true}};
    for (const auto& c : cases) {
        // Clears the file of the case before, so that a case without a file really has none.
        std::filesystem::remove(paths.events_enabled_file);
        if (c.file) write_text(paths.events_enabled_file, *c.file);
        AppConfig config;
        config.calendar.show_events = c.configured;
        config.locale.language = "pt-BR";
        AppModel m = make_app_model(paths, config, std::nullopt, surface);
        EXPECT_EQ(m.events_active, c.expected) << c.file.value_or("(none)");
        EXPECT_EQ(m.language, Language::PtBr);
    }
}

// Events read ahead of the module load stand in for the first load only
// when they were read for today's day and month.
TEST_F(UpdateTest, PreloadedEventsOnlyForToday) {
    Date today = local_today();
    Date month = first_of_month(today);
    // The store holds nothing on this date, so finding it among the marks proves that the
    // preloaded events were used.
    Date marked = ymd(2001, 2, 3);
    auto preloaded = [&](Date selected, Date shown) {
        PreloadedEvents p{selected, shown, {}};
        p.events.event_days.insert(marked);
        return p;
    };
    AppConfig config;
    EXPECT_TRUE(make_app_model(paths, config, std::nullopt, surface, preloaded(today, month)).event_days.contains(marked));
    Date yesterday = *add_days(today, -1);
    // Two ways to be out of date: read yesterday, or read for the right day but with the month
    // before on show. Either one alone is enough to have the preloaded events dropped.
    for (const auto& stale : {preloaded(yesterday, first_of_month(yesterday)), preloaded(today, *add_days(month, -1))}) {
        AppModel m = make_app_model(paths, config, std::nullopt, surface, stale);
        EXPECT_FALSE(m.event_days.contains(marked));
        EXPECT_EQ(m.selected, today);
    }
    // What the popup's loader thread hands over is the same load.
    PreloadedEvents ahead = preload_today(paths.database_file);
    EXPECT_EQ(ahead.selected, today);
    EXPECT_EQ(ahead.month, month);
}

// Month steps move only the month on show and leave the selection. Year steps start from the
// selection and bring the month along: with 10 May 2024 selected and September on show, the
// previous year shows May 2023. A day that the target year lacks becomes the last one of its
// month, so 29 February 2024 goes to 28 February 2025. A day step out of range changes neither
// value.
TEST_F(UpdateTest, NavigationMovesSelectionAndMonth) {
    struct Case {
        const char* name;
        Date selected;
        Date month;
        AppMsg msg;
        Date want_selected;
        Date want_month;
    } cases[] = {
        {"next month keeps the day", ymd(2024, 1, 31), ymd(2024, 1, 1), AppMsg::NextMonth{}, ymd(2024, 1, 31),
         ymd(2024, 2, 1)},
        {"previous month over the year", ymd(2025, 1, 5), ymd(2025, 1, 1), AppMsg::PreviousMonth{}, ymd(2025, 1, 5),
         ymd(2024, 12, 1)},
        {"next year from 29 February", ymd(2024, 2, 29), ymd(2024, 2, 1), AppMsg::NextYear{}, ymd(2025, 2, 28),
         ymd(2025, 2, 1)},
        {"previous year from the selection", ymd(2024, 5, 10), ymd(2024, 9, 1), AppMsg::PreviousYear{},
         ymd(2023, 5, 10), ymd(2023, 5, 1)},
        {"a day over the year end", ymd(2025, 12, 31), ymd(2025, 12, 1), AppMsg::MoveDays{1}, ymd(2026, 1, 1),
         ymd(2026, 1, 1)},
        {"a day back into February", ymd(2024, 3, 1), ymd(2024, 3, 1), AppMsg::MoveDays{-1}, ymd(2024, 2, 29),
         ymd(2024, 2, 1)},
        {"out of range changes nothing", ymd(2024, 3, 1), ymd(2024, 7, 1),
         AppMsg::MoveDays{std::numeric_limits<int64_t>::max()}, ymd(2024, 3, 1), ymd(2024, 7, 1)},
        {"select a day", ymd(2024, 3, 1), ymd(2024, 3, 1), AppMsg::SelectDay{ymd(2026, 7, 4)}, ymd(2026, 7, 4),
         ymd(2026, 7, 1)},
        {"today", ymd(1999, 3, 1), ymd(1999, 3, 1), AppMsg::Today{}, local_today(), first_of_month(local_today())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both fields are set by hand, so a case can start with a selection outside the month on
        // show.
        model.selected = c.selected;
        model.month = c.month;
        update(model, c.msg);
        EXPECT_EQ(model.selected, c.want_selected);
        EXPECT_EQ(model.month, c.want_month);
    }
    // Moving about changes the model alone; the window is neither styled nor placed again.
    EXPECT_TRUE(surface.effects.empty());
}

TEST_F(UpdateTest, VisibleEventsFollowTheSelectionAndMonth) {
    // Imported events are never purged, so past dates keep them.
    for (Date d : {ymd(2024, 1, 10), ymd(2024, 1, 31), ymd(2024, 2, 20)})
        store_event(format_date(d), date_at_utc(d, 10, 0), date_at_utc(d, 11, 0), {}, EventSource::Ics);
    // Selecting the day also brings its month on show. January 2024 begins on a Monday, so six
    // weeks of seven cells run from 1 January to 11 February, and the event of 20 February gets no
    // mark.
    update(model, AppMsg::SelectDay{ymd(2024, 1, 31)});
    EXPECT_EQ(titles(model.day_events), std::vector<std::string>{"2024-01-31"});
    // January's grid ends on 11 February.
    EXPECT_EQ(model.event_days, (DateSet{ymd(2024, 1, 10), ymd(2024, 1, 31)}));
    update(model, AppMsg::NextMonth{});
    EXPECT_EQ(titles(model.day_events), std::vector<std::string>{"2024-01-31"});  // still the selected day
    // 31 January is one of February's leading cells.
    EXPECT_EQ(model.event_days, (DateSet{ymd(2024, 1, 31), ymd(2024, 2, 20)}));
}

// West of UTC an all-day event's local midnights fall on the UTC day after;
// the dot, the list and the editor's day must still agree.
TEST_F(UpdateTest, AnAllDayEventSavedWestOfUtcIsMarkedAndListedOnItsOwnDay) {
    // Replaces the fixture's UTC zone until the test ends. An all-day event here runs from 04:00
    // or 05:00 UTC to the same hour of the next day and so touches two UTC dates, of which only
    // the first is its own.
    LocalZone west("America/New_York");
    open_editor_on(future);
    update(model, AppMsg::EditorAllDay{true});
    update(model, AppMsg::SaveEditor{});
    ASSERT_TRUE(model.panel.is_calendar());
    EXPECT_EQ(model.event_days, DateSet{future});
    EXPECT_EQ(titles(model.day_events), std::vector<std::string>{"New event"});
    // Neither neighbour may list the event, and the mark must not move or double when the
    // selection changes.
    for (int64_t n : {-1, 1}) {
        update(model, AppMsg::SelectDay{*step_days(future, n)});
        EXPECT_TRUE(model.day_events.empty()) << n;
        EXPECT_EQ(model.event_days, DateSet{future});
    }
}

// Sends each message once to the same model and compares two things with the list: what
// reloads_visible_events() answers and whether update() really read the events again.
TEST_F(UpdateTest, OnlyTheListedMessagesReloadTheVisibleEvents) {
    const std::vector<std::string> reloading = {"PreviousMonth", "NextMonth",   "PreviousYear", "NextYear",
                                                "Today",         "MoveDays",    "SelectDay",    "OpenNewEvent",
                                                "SaveEditor",    "DeleteEvent", "CancelEditor", "ApplyToOccurrence",
                                                "ApplyToSeries"};
    for (const AppMsg& msg : one_of_each(future)) {
        SCOPED_TRACE(debug_string(msg));
        bool listed = std::find(reloading.begin(), reloading.end(), message_name(msg)) != reloading.end();
        EXPECT_EQ(reloads_visible_events(msg), listed);
        CalendarEvent stale;
        stale.title = "stale";
        // False contents that no reload would produce. Reading the empty store clears both, while
        // a message that does not reload leaves the stale row and the 1990 mark where they are.
        model.day_events = {stale};
        model.event_days = {ymd(1990, 1, 1)};
        update(model, msg);
        bool reloaded = model.day_events.empty() && model.event_days.empty();
        EXPECT_EQ(reloaded, listed);
    }
}

TEST_F(UpdateTest, OpenNewEventOnlyForTodayOrLaterWithEventsOn) {
    struct Case {
        bool events_active;
        int64_t offset_days;
        int64_t default_reminder;
        bool opens;
        uint32_t hours;
        uint32_t minutes;
    } cases[] = {
        {true, 0, 90, true, 1, 30}, {true, 3, -5, true, 0, 0}, {true, 1, 10, true, 0, 10},
        {true, -1, 10, false, 0, 0}, {false, 0, 10, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset_days) + (c.events_active ? " on" : " off"));
        // Starts from the settings panel, so a refused message can be told from an accepted one:
        // the settings are still there afterwards.
        model.panel.state = ActivePanel::Settings{};
        model.events_active = c.events_active;
        // The default reminder is split into hours and minutes, so 90 gives 1 and 30. A negative
        // default such as -5 becomes 0 and 0.
        model.config.calendar.default_reminder_minutes = c.default_reminder;
        model.config.calendar.default_event_duration_minutes = 180;  // not used for a new form
        update(model, AppMsg::SelectDay{*step_days(today, c.offset_days)});
        update(model, AppMsg::OpenNewEvent{});
        if (!c.opens) {
            EXPECT_NE(model.panel.settings(), nullptr);
            continue;
        }
        const EditorForm* f = model.panel.editor();
        ASSERT_NE(f, nullptr);
        // Takes the form's own defaults and sets only the date and the reminder. Comparing whole
        // forms would also catch some other field that was filled in from the configuration.
        EditorForm want;
        want.date = model.selected;
        want.reminder_hours = c.hours;
        want.reminder_minutes = c.minutes;
        EXPECT_EQ(*f, want);
        EXPECT_EQ(f->start_hour, 9u);
        EXPECT_EQ(f->end_hour, 10u);
        EXPECT_EQ(f->repeat_hours, 2u);
        EXPECT_TRUE(f->reminder_enabled);
        EXPECT_FALSE(f->existing);
    }
}

// The zone is three hours behind UTC, so 01:00 to 02:45 UTC on the 15th must show as 22:00 to
// 23:45 on the 14th. Reminder rows of zero or more are minutes before the start; negative rows are
// repeats after it.
TEST(EditorForm, FromAStoredEvent) {
    LocalZone zone("<-03>3");
    CalendarEvent e = CalendarEvent::create(1, "Standup", date_at_utc(ymd(2031, 3, 15), 1, 0));
    e.end_utc = date_at_utc(ymd(2031, 3, 15), 2, 45);
    e.location = "Room 1";
    struct Case {
        // The lead reminder comes from the first row that is not negative, the repeat from the
        // negative row nearest zero: -180, -60 and 30 give a 30-minute lead and a repeat of 1
        // hour. With no negative row the repeat is off but keeps its default of 2 hours.
        std::vector<int64_t> rows;
        bool reminder;
        uint32_t rh, rm;
        bool repeat;
        uint32_t ph, pm;
    } cases[] = {
        {{-180, -60, 30}, true, 0, 30, true, 1, 0},  // stored order: by minutes_before
        {{}, false, 0, 0, false, 2, 0},
        {{-120}, false, 0, 0, true, 2, 0},
        {{0, 90}, true, 0, 0, false, 2, 0},
        {{150}, true, 2, 30, false, 2, 0},
    };
    for (const auto& c : cases) {
        e.reminders.clear();
        for (auto m : c.rows) e.reminders.push_back({std::nullopt, std::nullopt, m, std::nullopt});
        EditorForm f = editor_form_from_event(e);
        EXPECT_EQ(f.title, "Standup");
        EXPECT_EQ(f.location, "Room 1");
        EXPECT_EQ(f.description, "");
        EXPECT_EQ(f.existing, e);
        EXPECT_EQ(f.date, ymd(2031, 3, 14));  // 22:00 local the day before
        EXPECT_EQ(std::tuple(f.start_hour, f.start_minute, f.end_hour, f.end_minute), std::tuple(22u, 0u, 23u, 45u));
        EXPECT_EQ(f.reminder_enabled, c.reminder);
        EXPECT_EQ(std::pair(f.reminder_hours, f.reminder_minutes), std::pair(c.rh, c.rm));
        EXPECT_EQ(f.repeat_all_day, c.repeat);
        EXPECT_EQ(std::pair(f.repeat_hours, f.repeat_minutes), std::pair(c.ph, c.pm));
    }
}

// The event opens only when events are on and the id is found. In both other cases the calendar
// stays on show and no error panel appears.
TEST_F(UpdateTest, OpenEditEventReadsTheStoredEvent) {
    // The rows are given out of order on purpose. The form must read the same as it would from
    // sorted rows: a lead of 30 minutes and a repeat of 1 hour.
    int64_t id = store_event("Dentist", date_at_utc(future, 14, 0), date_at_utc(future, 15, 0), {30, -180, -60});
    update(model, AppMsg::OpenEditEvent{id});  // events off
    EXPECT_TRUE(model.panel.is_calendar());
    model.events_active = true;
    update(model, AppMsg::OpenEditEvent{id + 100});  // no such event
    EXPECT_TRUE(model.panel.is_calendar());
    update(model, AppMsg::OpenEditEvent{id});
    const EditorForm* f = model.panel.editor();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->title, "Dentist");
    ASSERT_TRUE(f->existing);
    EXPECT_EQ(f->existing->id, id);
    EXPECT_EQ(std::tuple(f->reminder_enabled, f->reminder_hours, f->reminder_minutes), std::tuple(true, 0u, 30u));
    EXPECT_EQ(std::tuple(f->repeat_all_day, f->repeat_hours, f->repeat_minutes), std::tuple(true, 1u, 0u));
}

TEST_F(UpdateTest, EditorMessagesChangeOnlyAShownEditorForm) {
    // Pairs a message with a test of the one field it should have set.
    struct Case {
        AppMsg msg;
        std::function<bool(const EditorForm&)> check;
    };
    std::vector<Case> cases = {
        {AppMsg::EditorTitle{"Lunch"}, [](auto& f) { return f.title == "Lunch"; }},
        {AppMsg::EditorLocation{"Cafe"}, [](auto& f) { return f.location == "Cafe"; }},
        {AppMsg::EditorDescription{"with Ana"}, [](auto& f) { return f.description == "with Ana"; }},
        {AppMsg::EditorStartHour{11}, [](auto& f) { return f.start_hour == 11; }},
        {AppMsg::EditorStartMinute{15}, [](auto& f) { return f.start_minute == 15; }},
        {AppMsg::EditorEndHour{77}, [](auto& f) { return f.end_hour == 77; }},  // no range check here
        {AppMsg::EditorEndMinute{45}, [](auto& f) { return f.end_minute == 45; }},
        {AppMsg::EditorAllDay{true}, [](auto& f) { return f.all_day; }},
        {AppMsg::EditorReminderEnabled{false}, [](auto& f) { return !f.reminder_enabled; }},
        {AppMsg::EditorReminderHours{3}, [](auto& f) { return f.reminder_hours == 3; }},
        {AppMsg::EditorReminderMinutes{4}, [](auto& f) { return f.reminder_minutes == 4; }},
        {AppMsg::EditorRepeatAllDay{true}, [](auto& f) { return f.repeat_all_day; }},
        {AppMsg::EditorRepeatHours{5}, [](auto& f) { return f.repeat_hours == 5; }},
        {AppMsg::EditorRepeatMinutes{6}, [](auto& f) { return f.repeat_minutes == 6; }},
    };
    // All messages go to the same form one after the other. Values are taken as typed, even hour
    // 77; it is saving that replaces a time that does not exist.
    open_editor_on(future);
    for (const auto& c : cases) {
        update(model, c.msg);
        EXPECT_TRUE(c.check(*model.panel.editor())) << debug_string(c.msg);
    }
    // With another panel on show each message must be dropped. The whole panel is compared, so
    // neither a switch of panel nor a change inside it would pass.
    for (const auto& c : cases) {
        for (ActivePanel other : {ActivePanel{ActivePanel::Calendar{}}, ActivePanel{ActivePanel::Settings{}}}) {
            model.panel = other;
            update(model, c.msg);
            EXPECT_EQ(model.panel, other) << debug_string(c.msg);
        }
    }
}

// Fields that were never typed get their stored form here: the untouched title becomes "New
// event", the empty description is stored as none instead of as an empty text, and the configured
// default gives the 10-minute reminder.
TEST_F(UpdateTest, SaveEditorStoresANewEventAndClosesTheEditor) {
    open_editor_on(future);
    update(model, AppMsg::EditorLocation{"Office"});
    update(model, AppMsg::SaveEditor{});
    EXPECT_TRUE(model.panel.is_calendar());
    auto events = stored();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title, "New event");
    EXPECT_EQ(events[0].location, "Office");
    EXPECT_EQ(events[0].description, std::nullopt);
    EXPECT_EQ(events[0].start_utc, date_at_utc(future, 9, 0));
    EXPECT_EQ(events[0].end_utc, date_at_utc(future, 10, 0));
    EXPECT_TRUE(events[0].dirty);
    ASSERT_EQ(events[0].reminders.size(), 1u);
    EXPECT_EQ(events[0].reminders[0].minutes_before, 10);
    // The agenda and the marks are read again.
    EXPECT_EQ(titles(model.day_events), std::vector<std::string>{"New event"});
    EXPECT_TRUE(model.event_days.contains(future));
}

// Refuses every change to the events table, as a database another program
// has made read-only would: the store opens, the write fails.
void refuse_event_writes(const std::filesystem::path& database, bool refuse) {
    // Triggers are part of the database file, so they also bind the connection that update() opens
    // by itself. They cover inserts and updates, and a soft delete fails too because it is an
    // update. The events table must exist already, so a test stores an event first. Each call with
    // true needs a later one with false, which drops both triggers by name.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    const char* sql = refuse ? "CREATE TRIGGER no_insert BEFORE INSERT ON events BEGIN "
                               "SELECT RAISE(ABORT, 'the calendar is read-only'); END;"
                               "CREATE TRIGGER no_update BEFORE UPDATE ON events BEGIN "
                               "SELECT RAISE(ABORT, 'the calendar is read-only'); END;"
                             : "DROP TRIGGER no_insert; DROP TRIGGER no_update;";
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The popup's log records at the level in force, captured for one test.
class CapturedLog : public test::TargetLog {
public:
    CapturedLog() : TargetLog("pellor_calendar::ui::app::AppModel", /*all_levels=*/false) {}
};

// In each case an editor is opened and filled while all is well, then the save is made to fail.
// The form must survive unchanged, the failure must name the action and the reason, the log must
// hold exactly one line, and the store must still contain only "Keep".
TEST_F(UpdateTest, FailedSavesKeepTheEditorOpenWithTheFormAndTheError) {
    // Creates the store and its tables, which the triggers need, and is the row that no failed
    // save may disturb.
    int64_t id = store_event("Keep", date_at_utc(future, 8, 0), date_at_utc(future, 9, 0));
    const Date yesterday = *step_days(today, -1);
    // The form as it looks when "Keep" is edited. Cases that use it replace the whole new form, so
    // the save goes down the path for an existing event.
    const EditorForm stored_form =
        editor_form_from_event(*EventStore::open(paths.database_file)->get_event(id).value());
    const std::filesystem::path database = paths.database_file;
    const std::filesystem::path directory = dir / "calendar.db-is-a-dir";
    const std::filesystem::path not_sqlite = dir / "not-sqlite.db";
    std::filesystem::create_directories(directory);
    write_text(not_sqlite, "this is no SQLite file, just text that is long enough to be looked at\n");
    struct Case {
        const char* name;
        std::function<void(EditorForm&)> change;
        std::filesystem::path database;
        bool refuse_writes;
        // The last two cases leave this empty because their text comes from opening the file and
        // is not written in the test.
        std::string detail;  // empty: only the kind's prefix is checked
    };
    const std::vector<Case> cases = {
        {"blank title", [](EditorForm& f) { f.title = "   "; }, database, false,
         "configuration error: event title cannot be empty"},
        {"yesterday", [yesterday](EditorForm& f) { f.date = yesterday; }, database, false,
         "configuration error: cannot create or update an event in the past"},
        {"yesterday while editing",
         [yesterday, stored_form](EditorForm& f) {
             // Assigns the whole form first, as that would overwrite a title or date set before
             // it.
             f = stored_form;
             f.title = "Changed";
             f.date = yesterday;
         },
         database, false, "configuration error: cannot create or update an event in the past"},
        {"writes refused", [](EditorForm& f) { f.title = "Lunch"; }, database, true,
         "database error: the calendar is read-only"},
        {"edit with writes refused",
         [stored_form](EditorForm& f) {
             f = stored_form;
             f.title = "Changed";
         },
         database, true, "database error: the calendar is read-only"},
        {"a directory in place of the file", [](EditorForm& f) { f.title = "Lunch"; }, directory, false, ""},
        {"a file that is not a database", [](EditorForm& f) { f.title = "Lunch"; }, not_sqlite, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.paths.database_file = database;
        open_editor_on(future);
        c.change(*model.panel.editor());
        // Taken after the case's change and before the save, so it is just what the user would
        // have typed.
        const EditorForm typed = *model.panel.editor();
        // Put in place only once the editor is open, and on the good file. The path is switched
        // after that, so it is the save that meets the failure and not the opening of the editor.
        if (c.refuse_writes) refuse_event_writes(database, true);
        model.paths.database_file = c.database;
        // Begins just before the save, so the text compared below contains nothing from opening
        // the editor.
        CapturedLog log;
        update(model, AppMsg::SaveEditor{});

        ASSERT_NE(model.panel.editor(), nullptr);
        EXPECT_EQ(*model.panel.editor(), typed);
        const EditorFailure* failure = model.panel.editor_failure();
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->action, EditorFailure::Action::Save);
        if (!c.detail.empty()) {
            EXPECT_EQ(failure->detail, c.detail);
        } else {
            EXPECT_TRUE(failure->detail.starts_with("database error: ")) << failure->detail;
        }
        EXPECT_EQ(log.text(), "error saving the event failed: " + failure->detail + "\n");
        // The store must take writes again before the next case, and the triggers have to go
        // before they can be created once more.
        if (c.refuse_writes) refuse_event_writes(database, false);
        model.paths.database_file = database;
        EXPECT_EQ(titles(stored()), std::vector<std::string>{"Keep"});
    }
    // Typing does not hide the error; a save that works closes the editor.
    update(model, AppMsg::EditorTitle{"Lunch"});
    EXPECT_NE(model.panel.editor_failure(), nullptr);
    update(model, AppMsg::SaveEditor{});
    EXPECT_TRUE(model.panel.is_calendar());
    EXPECT_EQ(titles(stored()), (std::vector<std::string>{"Keep", "Lunch"}));
    // A new editor starts without the old error.
    open_editor_on(future);
    EXPECT_EQ(model.panel.editor_failure(), nullptr);
}

// Another program holds the write lock past the busy timeout (a 5-second
// wait: the store's timeout is not for a test to shorten).
TEST_F(UpdateTest, SaveWhileAnotherProgramHoldsTheWriteLockKeepsTheEditor) {
    // A second connection to the same file plays the other program. BEGIN IMMEDIATE takes the
    // write lock at once; a plain BEGIN would wait for the first write and block nobody.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(paths.database_file.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    open_editor_on(future);
    update(model, AppMsg::EditorTitle{"Lunch"});
    update(model, AppMsg::SaveEditor{});
    // Let go before the first ASSERT, so that a failing check cannot leave the lock held and the
    // connection open.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    ASSERT_NE(model.panel.editor_failure(), nullptr);
    EXPECT_EQ(model.panel.editor()->title, "Lunch");
    EXPECT_EQ(model.panel.editor_failure()->detail, "database error: database is locked");
    // The same message again, with nothing typed anew: the kept form is complete enough to be
    // saved once the lock is free.
    update(model, AppMsg::SaveEditor{});
    EXPECT_TRUE(model.panel.is_calendar());
    EXPECT_EQ(titles(stored()), std::vector<std::string>{"Lunch"});
}

// Checks the same promise for deleting as for saving. The title typed but not saved must outlive
// the failure, and the stored event must still carry its old one.
TEST_F(UpdateTest, FailedDeleteKeepsTheEditorOpenWithTheError) {
    int64_t id = store_event("Keep", date_at_utc(future, 8, 0), date_at_utc(future, 9, 0));
    model.events_active = true;
    update(model, AppMsg::OpenEditEvent{id});
    update(model, AppMsg::EditorTitle{"Typed but not saved"});
    const EditorForm typed = *model.panel.editor();

    // Deleting marks the row by an update, so the update trigger is enough to refuse it.
    refuse_event_writes(paths.database_file, true);
    {
        CapturedLog log;
        update(model, AppMsg::DeleteEvent{});
        ASSERT_NE(model.panel.editor(), nullptr);
        EXPECT_EQ(*model.panel.editor(), typed);
        ASSERT_NE(model.panel.editor_failure(), nullptr);
        EXPECT_EQ(*model.panel.editor_failure(),
                  (EditorFailure{EditorFailure::Action::Delete, "database error: the calendar is read-only"}));
        EXPECT_EQ(log.text(), "error deleting the event failed: database error: the calendar is read-only\n");
    }
    refuse_event_writes(paths.database_file, false);
    EXPECT_EQ(titles(stored()), std::vector<std::string>{"Keep"});

    // The store cannot even be opened.
    model.paths.database_file = dir / "calendar.db-is-a-dir";
    // A directory at the database's path makes the opening itself fail, a step earlier than the
    // refused write above. The detail is SQLite's, so only its beginning is checked.
    std::filesystem::create_directories(model.paths.database_file);
    update(model, AppMsg::DeleteEvent{});
    ASSERT_NE(model.panel.editor_failure(), nullptr);
    EXPECT_EQ(model.panel.editor_failure()->action, EditorFailure::Action::Delete);
    EXPECT_TRUE(model.panel.editor_failure()->detail.starts_with("database error: "));

    // Cancel drops the error with the editor; the next delete works.
    update(model, AppMsg::CancelEditor{});
    // Has to be put back before the event is opened again, because the editor reads it from the
    // store.
    model.paths.database_file = paths.database_file;
    update(model, AppMsg::OpenEditEvent{id});
    EXPECT_EQ(model.panel.editor_failure(), nullptr);
    update(model, AppMsg::DeleteEvent{});
    EXPECT_TRUE(model.panel.is_calendar());
    EXPECT_TRUE(stored().empty());
}

// An empty title while editing means "keep the old one", unlike the title of spaces that a new
// event is refused for. The row keeps its id and its uid, so the edit changes the event instead of
// adding a second.
TEST_F(UpdateTest, EditingKeepsTheStoredEventAndItsOldTitleWhenEmpty) {
    int64_t id = store_event("Old title", date_at_utc(future, 8, 0), date_at_utc(future, 9, 0), {15});
    model.events_active = true;
    update(model, AppMsg::OpenEditEvent{id});
    std::string uid = model.panel.editor()->existing->uid;
    update(model, AppMsg::EditorTitle{""});
    update(model, AppMsg::EditorStartHour{10});
    // An end before the start is raised to the start: 10:00 to 09:00 is stored as 10:00 to 10:00.
    update(model, AppMsg::EditorEndHour{9});  // ends before it starts
    update(model, AppMsg::EditorReminderEnabled{false});
    update(model, AppMsg::SaveEditor{});
    auto events = stored();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, id);
    EXPECT_EQ(events[0].uid, uid);
    EXPECT_EQ(events[0].title, "Old title");
    EXPECT_EQ(events[0].start_utc, date_at_utc(future, 10, 0));
    EXPECT_EQ(events[0].end_utc, events[0].start_utc);
    EXPECT_TRUE(events[0].reminders.empty());
}

TEST_F(UpdateTest, SaveTimesAndReminderRows) {
    Date d = future;
    // Calls the save directly with a chosen current time, so what counts as already due does not
    // depend on the clock. Afterwards the event is soft-deleted, which leaves the next one saved
    // as the only row listed.
    auto save = [&](EditorForm f, Instant now) {
        auto r = save_editor_form(paths.database_file, model.config, std::move(f), now);
        EXPECT_TRUE(r) << (r ? "" : r.error().debug());
        auto events = stored();
        EXPECT_FALSE(events.empty());
        CalendarEvent e = events.empty() ? CalendarEvent{} : events.back();
        if (!events.empty()) (void)EventStore::open(paths.database_file)->soft_delete_event(*e.id);
        return e;
    };
    // Sorted, so the comparisons do not depend on the order in which the store returns the rows.
    auto rows = [](const CalendarEvent& e) {
        std::vector<int64_t> out;
        for (const auto& r : e.reminders) out.push_back(r.minutes_before);
        std::sort(out.begin(), out.end());
        return out;
    };
    EditorForm timed = new_editor_form(d, model.config);
    timed.start_hour = 8;
    timed.end_hour = 9;
    timed.reminder_hours = 1;
    timed.reminder_minutes = 30;
    // A 90-minute reminder for 08:00: already due at 07:00, so at the start.
    EXPECT_EQ(rows(save(timed, date_at_utc(d, 7, 0))), std::vector<int64_t>{0});
    // 90 minutes before 08:00 is 06:30. At 06:00 that is still to come and the row stays 90; at
    // 06:30 itself it counts as due and becomes 0.
    EXPECT_EQ(rows(save(timed, date_at_utc(d, 6, 0))), std::vector<int64_t>{90});
    EXPECT_EQ(rows(save(timed, date_at_utc(d, 6, 30))), std::vector<int64_t>{0});  // exactly due

    // Times that do not exist fall back: start 09:00, end start + default.
    EditorForm odd = timed;
    odd.start_hour = 25;
    odd.end_minute = 60;
    model.config.calendar.default_event_duration_minutes = 45;
    // Hour 25 is replaced by 09:00. Minute 60 makes the end unusable, so it becomes the start plus
    // the configured 45 minutes, 09:45. The current time lies three days back so that no reminder
    // is due.
    CalendarEvent e = save(odd, date_at_utc(d, 0, 0) - days(3));
    EXPECT_EQ(e.start_utc, date_at_utc(d, 9, 0));
    EXPECT_EQ(e.end_utc, date_at_utc(d, 9, 45));

    // An all-day event runs from local midnight to the next one. Its lead reminder is still
    // counted from the start, and the repeats are added through the day.
    EditorForm all_day = new_editor_form(d, model.config);
    all_day.all_day = true;
    all_day.repeat_all_day = true;
    all_day.reminder_hours = 0;
    all_day.reminder_minutes = 30;
    e = save(all_day, date_at_utc(d, 0, 0) - days(3));
    EXPECT_EQ(e.start_utc, date_at_utc(d, 0, 0));
    EXPECT_EQ(e.end_utc, date_at_utc(*step_days(d, 1), 0, 0));
    EXPECT_TRUE(e.all_day);
    std::vector<int64_t> want;
    // The default step is 2 hours, which gives rows at -120, -240 and so on to -1320. The twelfth,
    // -1440, would fall on the end of the day and is left out. Counting down from 11 yields them
    // in ascending order.
    for (int k = 11; k >= 1; k--) want.push_back(-120 * k);  // -1440 is not added
    want.push_back(30);
    EXPECT_EQ(rows(e), want);

    all_day.reminder_enabled = false;  // repeats do not depend on the lead reminder
    // A step of 8 hours gives -480 and -960; the next, -1440, is again the end of the day.
    all_day.repeat_hours = 8;
    EXPECT_EQ(rows(save(all_day, date_at_utc(d, 0, 0) - days(3))), (std::vector<int64_t>{-960, -480}));
    // A step of zero would never move forward through the day, so it gives no rows at all.
    all_day.repeat_hours = 0;
    all_day.repeat_minutes = 0;
    EXPECT_TRUE(rows(save(all_day, date_at_utc(d, 0, 0) - days(3))).empty());
    all_day.repeat_all_day = false;
    all_day.repeat_hours = 2;
    EXPECT_TRUE(rows(save(all_day, date_at_utc(d, 0, 0) - days(3))).empty());
}

TEST_F(UpdateTest, MissingLocalMidnightFailsInsteadOfStopping) {
    // Summer time starts at midnight on the first Sunday of November.
    LocalZone dst("<-03>3<-02>,M11.1.0/0,M2.3.0/0");
    // A Sunday on which clocks go from 00:00 straight to 01:00, so neither midnight nor 00:30 has
    // an instant.
    Date d = ymd(2031, 11, 2);
    Instant now = date_at_utc(ymd(2031, 10, 1), 12, 0);
    EditorForm f = new_editor_form(d, model.config);
    f.all_day = true;
    // An all-day event needs its midnight and has nothing to fall back on, so the save returns an
    // error. A timed event has the 09:00 start, as the second half shows.
    EXPECT_FALSE(save_editor_form(paths.database_file, model.config, f, now));
    // A skipped start time falls back to 09:00.
    f.all_day = false;
    f.start_hour = 0;
    f.start_minute = 30;
    ASSERT_TRUE(save_editor_form(paths.database_file, model.config, f, now));
    auto events = stored();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(to_local(events[0].start_utc).hour, 9);
}

// The same message does three things: it closes an editor that holds a new event, does nothing
// without an editor, and soft-deletes when the editor holds a stored event. Two rows are stored,
// so a delete that reached too far would show.
TEST_F(UpdateTest, DeleteEventSoftDeletesOnlyAnExistingEvent) {
    int64_t id = store_event("Gone", date_at_utc(future, 8, 0), date_at_utc(future, 9, 0));
    int64_t other = store_event("Stays", date_at_utc(future, 10, 0), date_at_utc(future, 11, 0));
    open_editor_on(future);  // a new event: the button only closes
    update(model, AppMsg::DeleteEvent{});
    EXPECT_TRUE(model.panel.is_calendar());
    EXPECT_EQ(stored().size(), 2u);

    update(model, AppMsg::DeleteEvent{});  // no editor: nothing
    EXPECT_EQ(stored().size(), 2u);

    update(model, AppMsg::OpenEditEvent{id});
    update(model, AppMsg::DeleteEvent{});
    EXPECT_TRUE(model.panel.is_calendar());
    EXPECT_EQ(titles(stored()), std::vector<std::string>{"Stays"});
    EXPECT_EQ(titles(model.day_events), std::vector<std::string>{"Stays"});
    (void)other;
}

// Each cancel message is tried on both panels. It closes the one on show and does not ask whether
// it is the one it was named for.
TEST_F(UpdateTest, CancelClosesWhicheverPanelIsShown) {
    for (AppMsg cancel : {AppMsg(AppMsg::CancelEditor{}), AppMsg(AppMsg::CancelSettings{})}) {
        for (ActivePanel p : {ActivePanel{ActivePanel::Editor{}}, ActivePanel{ActivePanel::Settings{}}}) {
            model.panel = p;
            update(model, cancel);
            EXPECT_TRUE(model.panel.is_calendar()) << debug_string(cancel);
        }
    }
}

// The form shows the switch actually in force, events_active, and not the configured value, which
// is set to the opposite here so that the two cannot be confused. Without any themes the choice is
// an empty text.
TEST_F(UpdateTest, OpenSettingsPicksTheThemeAndTheSwitchInForce) {
    model.config.calendar.show_events = false;
    model.events_active = true;
    update(model, AppMsg::OpenSettings{});
    ASSERT_NE(model.panel.settings(), nullptr);
    EXPECT_EQ(*model.panel.settings(), settings_form_from_config(model.config, "", true));

    write_text(paths.system_themes_dir / "nord.css", "");
    write_text(paths.system_themes_dir / "dracula.css", "");
    update(model, AppMsg::OpenSettings{});
    EXPECT_EQ(model.panel.settings()->theme, "dracula");  // first listed without an active one
    write_text(paths.active_theme_file, "nord\n");
    open_editor_on(future);
    update(model, AppMsg::OpenSettings{});  // replaces the editor
    // The settings replace an open editor outright. What was typed there is not asked about.
    ASSERT_NE(model.panel.settings(), nullptr);
    EXPECT_EQ(model.panel.settings()->theme, "nord");
}

TEST_F(UpdateTest, SettingsMessagesChangeOnlyAShownSettingsForm) {
    struct Case {
        AppMsg msg;
        std::function<bool(const SettingsForm&)> check;
    };
    // Values reach the form unchecked, a duration of -30 included. The sync interval is the one
    // that is bent: it arrives unsigned while the form is compared with a signed limit, so
    // UINT64_MAX is held at INT64_MAX.
    std::vector<Case> cases = {
        {AppMsg::SettingsFontFamily{"Iosevka"}, [](auto& f) { return f.font_family == "Iosevka"; }},
        {AppMsg::SettingsFontSize{4}, [](auto& f) { return f.font_size == 4; }},
        {AppMsg::SettingsTheme{"nord"}, [](auto& f) { return f.theme == "nord"; }},
        {AppMsg::SettingsLanguage{"pt-BR"}, [](auto& f) { return f.language == "pt-BR"; }},
        {AppMsg::SettingsWeekStart{"sunday"}, [](auto& f) { return f.week_start == "sunday"; }},
        {AppMsg::SettingsShowEvents{true}, [](auto& f) { return f.show_events; }},
        {AppMsg::SettingsDefaultDuration{-30}, [](auto& f) { return f.default_duration == -30; }},
        {AppMsg::SettingsDefaultReminder{25}, [](auto& f) { return f.default_reminder == 25; }},
        {AppMsg::SettingsSyncInterval{0}, [](auto& f) { return f.sync_interval == 0; }},
        {AppMsg::SettingsSyncInterval{UINT64_MAX}, [](auto& f) { return f.sync_interval == INT64_MAX; }},
        {AppMsg::SettingsEditorCommand{"vim"}, [](auto& f) { return f.editor_command == "vim"; }},
        {AppMsg::SettingsEditorArgs{"-n  -u"}, [](auto& f) { return f.editor_args == "-n  -u"; }},
        {AppMsg::SettingsTerminalCommand{"foot"}, [](auto& f) { return f.terminal_command == "foot"; }},
        {AppMsg::SettingsTerminalArgs{"-e"}, [](auto& f) { return f.terminal_args == "-e"; }},
    };
    // One form takes all the messages in turn, as in the editor's test, so a message that reset
    // the form would spoil its own check or leave the wrong field set.
    update(model, AppMsg::OpenSettings{});
    for (const auto& c : cases) {
        update(model, c.msg);
        EXPECT_TRUE(c.check(*model.panel.settings())) << debug_string(c.msg);
    }
    for (const auto& c : cases) {
        for (ActivePanel other : {ActivePanel{ActivePanel::Calendar{}}, ActivePanel{ActivePanel::Editor{}}}) {
            model.panel = other;
            update(model, c.msg);
            EXPECT_EQ(model.panel, other) << debug_string(c.msg);
        }
    }
}

// Saving writes the theme file and the configuration file, but touches the events switch file and
// the service only when that switch has changed.
TEST_F(UpdateTest, SaveSettingsWithOnlyANewThemeRunsNoServiceCommand) {
    write_text(paths.system_themes_dir / "dark.css", "");
    write_text(paths.system_themes_dir / "light.css", "");
    write_text(paths.active_theme_file, "dark\n");
    update(model, AppMsg::OpenSettings{});
    update(model, AppMsg::SettingsTheme{"light"});
    update(model, AppMsg::SaveSettings{});
    EXPECT_TRUE(model.panel.is_calendar());
    EXPECT_EQ(read_text(paths.active_theme_file), "light\n");
    EXPECT_TRUE(call_lines().empty());
    EXPECT_FALSE(std::filesystem::exists(paths.events_enabled_file));
    EXPECT_TRUE(std::filesystem::exists(paths.config_file));
    // The configuration in force is applied: style, layer surface, placement.
    EXPECT_EQ(surface.effects,
              (std::vector<std::string>{"apply_style", "configure_layer_surface", "place_and_present(1700,30)"}));
    // Styled once and with the new theme already in it, which requires the theme file to be
    // written before the style is planned.
    ASSERT_EQ(surface.styles.size(), 1u);
    EXPECT_EQ(surface.styles[0].sheets, (std::vector<StyleSheet>{{paths.system_themes_dir / "light.css", 602}}));
}

// The trimmed content already names the chosen theme, so the file is not rewritten. A rewrite
// would show, as it would turn the text into "dark\n".
TEST_F(UpdateTest, SaveSettingsLeavesAnUnchangedActiveThemeFileAlone) {
    write_text(paths.system_themes_dir / "dark.css", "");
    write_text(paths.active_theme_file, "  dark \n");
    update(model, AppMsg::OpenSettings{});
    update(model, AppMsg::SaveSettings{});
    EXPECT_EQ(read_text(paths.active_theme_file), "  dark \n");
}

// Checks what a changed switch leaves behind in four places: the model, its configuration, the
// switch file and the service commands. Turning events on first clears a failed state of the unit
// and then enables it.
TEST_F(UpdateTest, SaveSettingsSwitchesTheReminderService) {
    struct Case {
        bool from;
        bool to;
        std::string file;
        std::vector<std::string> calls;
    } cases[] = {
        // No name-pattern kill: a service started by hand is ended through its
        // lock (none runs here), never by matching command lines.
        {true, false, "false\n", {"systemctl <--user> <disable> <--now> <pellor-calendar.service>"}},
        {false,
         true,
         "true\n",
         {"systemctl <--user> <reset-failed> <pellor-calendar.service>",
          "systemctl <--user> <enable> <--now> <pellor-calendar.service>"}},
    };
    for (const auto& c : cases) {
        // The log is only ever appended to, so it has to go before each case or the earlier
        // commands would be counted too.
        std::filesystem::remove(calls);
        std::filesystem::remove_all(paths.cache_dir);  // the switch file's directory is made again
        model.events_active = c.from;
        update(model, AppMsg::OpenSettings{});
        update(model, AppMsg::SettingsShowEvents{c.to});
        update(model, AppMsg::SaveSettings{});
        EXPECT_EQ(model.events_active, c.to);
        EXPECT_EQ(model.config.calendar.show_events, c.to);
        EXPECT_EQ(read_text(paths.events_enabled_file), c.file);
        // Read straight after update() without waiting, so the service commands must have finished
        // by the time it returns.
        EXPECT_EQ(call_lines(), c.calls);
    }
    // Unchanged: no file write and no command.
    std::filesystem::remove(calls);
    std::filesystem::remove(paths.events_enabled_file);
    update(model, AppMsg::OpenSettings{});
    update(model, AppMsg::SaveSettings{});
    EXPECT_TRUE(call_lines().empty());
    EXPECT_FALSE(std::filesystem::exists(paths.events_enabled_file));
}

// Two failures with different outcomes. If the switch file cannot be written, nothing changes and
// no service command is run. If the file is written and only the unit fails, the events are on all
// the same.
TEST_F(UpdateTest, AFailedServiceSwitchIsLoggedAndTheSwitchShowsTheStateInForce) {
    pellor::test::TargetLog log("pellor_calendar::ui::app::AppModel");
    // The switch file cannot be written (a directory stands in its way): the
    // events stay as they were, and so does the switch on the settings page.
    std::filesystem::create_directories(paths.events_enabled_file);
    model.events_active = false;
    update(model, AppMsg::OpenSettings{});
    update(model, AppMsg::SettingsShowEvents{true});
    update(model, AppMsg::SaveSettings{});
    EXPECT_FALSE(model.events_active);
    EXPECT_FALSE(model.config.calendar.show_events);
    // The configuration is saved in this step too, and must carry the old value instead of the one
    // that could not take effect.
    EXPECT_FALSE(load_config(paths).value_or(AppConfig{}).calendar.show_events);
    EXPECT_TRUE(call_lines().empty());
    update(model, AppMsg::OpenSettings{});
    ASSERT_NE(model.panel.settings(), nullptr);
    EXPECT_FALSE(model.panel.settings()->show_events);
    EXPECT_NE(log.text().find("warning events could not be turned on: I/O error"), std::string::npos) << log.text();
    update(model, AppMsg::CancelSettings{});

    // The switch file takes it, the unit does not start: events are on (the
    // file is what the popup and any service obey) and the failure is logged.
    std::filesystem::remove(paths.events_enabled_file);
    // Drops the first half's warning, so that the search below can only match the second failure.
    log.clear();
    // This script fails on each call and logs nothing. The warning looked for is the one about
    // enable, although reset-failed gets the same exit status.
    write_text(bin / "systemctl", "#!/bin/sh\nexit 1\n");
    update(model, AppMsg::OpenSettings{});
    update(model, AppMsg::SettingsShowEvents{true});
    update(model, AppMsg::SaveSettings{});
    EXPECT_TRUE(model.events_active);
    EXPECT_EQ(read_text(paths.events_enabled_file), "true\n");
    EXPECT_NE(log.text().find("warning the reminder service could not be started: I/O error: systemctl --user "
                              "enable --now pellor-calendar.service ended with status 1"),
              std::string::npos)
        << log.text();
}

// In the first half a save reaches the model and the file together, and a font family of spaces
// falls back to monospace. In the second the file cannot be written, and the model must not run
// ahead of it.
TEST_F(UpdateTest, SaveSettingsAppliesLanguageAndKeepsOldConfigWhenTheWriteFails) {
    update(model, AppMsg::OpenSettings{});
    update(model, AppMsg::SettingsLanguage{"pt-BR"});
    update(model, AppMsg::SettingsFontFamily{"  "});
    update(model, AppMsg::SaveSettings{});
    EXPECT_EQ(model.language, Language::PtBr);
    EXPECT_EQ(model.config.locale.language, "pt-BR");
    EXPECT_EQ(model.config.appearance.font_family, "monospace");
    EXPECT_EQ(load_config(paths).value_or(AppConfig{}).locale.language, "pt-BR");

    // The configuration file cannot be written: the old one stays in force,
    // but the events switch still takes effect.
    std::filesystem::remove(paths.config_file);
    // A directory of that name stands where the file would be written, which makes the save of the
    // configuration fail.
    std::filesystem::create_directories(paths.config_file);
    // The whole configuration is kept for comparison, so the requested language may not slip in,
    // nor may a single other field.
    AppConfig before = model.config;
    model.events_active = false;
    update(model, AppMsg::OpenSettings{});
    update(model, AppMsg::SettingsLanguage{"en-US"});
    update(model, AppMsg::SettingsShowEvents{true});
    update(model, AppMsg::SaveSettings{});
    EXPECT_EQ(model.config, before);
    EXPECT_EQ(model.language, Language::PtBr);
    EXPECT_TRUE(model.events_active);
    EXPECT_EQ(read_text(paths.events_enabled_file), "true\n");
    EXPECT_TRUE(model.panel.is_calendar());
}

// The panel stays as it is, since opening the file in a terminal changes nothing in the popup
// until the configuration is reloaded.
TEST_F(UpdateTest, OpenConfigStartsTheEditorAndKeepsThePanel) {
    update(model, AppMsg::OpenSettings{});
    update(model, AppMsg::OpenConfig{});
    EXPECT_NE(model.panel.settings(), nullptr);
    // The terminal is not waited for; give it a moment to write its line.
    for (int i = 0; i < 200 && call_lines().empty(); i++) std::this_thread::sleep_for(milliseconds(25));
    auto lines = call_lines();
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so this checks how the
    // line begins.
    EXPECT_EQ(lines[0].rfind("fake-terminal <-e> <sudo>", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("<" + paths.system_config_file.string() + ">"), std::string::npos);
}

TEST_F(UpdateTest, ReloadConfigAppliesTheFileButNotItsEventsSwitch) {
    write_text(paths.config_file, "[locale]\nlanguage = \"pt-BR\"\n[calendar]\nshow_events = true\n");
    model.events_active = false;
    open_editor_on(future);
    // Opening the editor has switched events on, so they are switched off again before the reload
    // that must leave them alone.
    model.events_active = false;
    update(model, AppMsg::ReloadConfig{});
    EXPECT_EQ(model.config.locale.language, "pt-BR");
    EXPECT_TRUE(model.config.calendar.show_events);
    EXPECT_FALSE(model.events_active);
    EXPECT_EQ(model.language, Language::PtBr);
    // A reload closes the editor that was open.
    EXPECT_TRUE(model.panel.is_calendar());
    EXPECT_EQ(surface.effects,
              (std::vector<std::string>{"apply_style", "configure_layer_surface", "place_and_present(1700,30)"}));

    // Hidden: no placement. A broken file keeps the configuration.
    surface.visible = false;
    surface.effects.clear();
    write_text(paths.config_file, "[locale\n");
    // The style and the layer surface are set even while hidden, ready for the next time the
    // window is shown. Placing it would present it, so that step is left out.
    update(model, AppMsg::ReloadConfig{});
    EXPECT_EQ(model.config.locale.language, "pt-BR");
    EXPECT_EQ(surface.effects, (std::vector<std::string>{"apply_style", "configure_layer_surface"}));
}

// Hiding closes the panel, and so does showing a hidden window, which therefore opens on the
// calendar. Show on a visible window only moves it and keeps the editor. A Toggle that hides
// ignores the position it carries, so the old 1700,30 stays; one that shows takes its position
// over, even an empty one.
TEST_F(UpdateTest, WindowMessages) {
    using Effects = std::vector<std::string>;
    struct Case {
        const char* name;
        bool visible;
        AppMsg msg;
        Effects effects;
        bool panel_closed;
        ClickPosition position;
        bool shown_after;
    } cases[] = {
        {"toggle while visible hides", true, AppMsg::Toggle{std::pair{10, 20}}, Effects{"hide"}, true,
         std::pair{1700, 30}, false},
        {"toggle while hidden shows at its position", false, AppMsg::Toggle{std::pair{10, 20}},
         Effects{"apply_style", "place_and_present(10,20)"}, true, std::pair{10, 20}, true},
        {"toggle without a position clears it", false, AppMsg::Toggle{std::nullopt},
         Effects{"apply_style", "place_and_present(none)"}, true, std::nullopt, true},
        {"show while visible keeps the panel", true, AppMsg::Show{std::pair{-5, 7}},
         Effects{"apply_style", "place_and_present(-5,7)"}, false, std::pair{-5, 7}, true},
        {"show while hidden closes the panel", false, AppMsg::Show{std::nullopt},
         Effects{"apply_style", "place_and_present(none)"}, true, std::nullopt, true},
        {"hide", true, AppMsg::Hide{}, Effects{"hide"}, true, std::pair{1700, 30}, false},
        {"click outside", true, AppMsg::ClickOutside{}, Effects{"hide"}, true, std::pair{1700, 30}, false},
        {"reload theme", true, AppMsg::ReloadTheme{}, Effects{"apply_style"}, false, std::pair{1700, 30}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set up anew for each case because earlier ones close the panel, and done before the
        // effects are cleared so that nothing from it is counted.
        open_editor_on(future);
        model.position = std::pair{1700, 30};
        *model.geometry = PopupGeometry{7, PopupRect{1, 2, 3, 4}, true};
        surface.visible = c.visible;
        surface.effects.clear();
        update(model, c.msg);
        EXPECT_EQ(surface.effects, c.effects);
        EXPECT_EQ(model.panel.is_calendar(), c.panel_closed);
        EXPECT_EQ(model.position, c.position);
        EXPECT_EQ(surface.visible, c.shown_after);
        if (!c.shown_after) {
            // Hiding moves the generation on, from 7 to 8, and drops the rectangle and the armed
            // flag, so nothing that was measured for the hidden window is still taken as current.
            EXPECT_EQ(*model.geometry, (PopupGeometry{8, std::nullopt, false}));
        }
    }
}

// The first click's position is lost, as that click only hides. The second is used for placing the
// window and is kept in the model.
TEST_F(UpdateTest, ToggleTwiceHidesThenShowsAtTheSecondPosition) {
    update(model, AppMsg::Toggle{std::pair{100, 5}});
    EXPECT_FALSE(surface.visible);
    update(model, AppMsg::Toggle{std::pair{200, 6}});
    EXPECT_TRUE(surface.visible);
    EXPECT_EQ(surface.effects, (std::vector<std::string>{"hide", "apply_style", "place_and_present(200,6)"}));
    EXPECT_EQ(model.position, (ClickPosition{std::pair{200, 6}}));
}

// The style is planned from the files on disk and not from the model, so the plan has 20px while
// the model's configuration still says 12. Only ReloadConfig or a save brings the model up to
// date.
TEST_F(UpdateTest, ReloadThemeAppliesTheCurrentFiles) {
    write_text(paths.system_style_file, "");
    write_text(paths.config_file, "[appearance]\nfont_size = 20\n");
    update(model, AppMsg::ReloadTheme{});
    ASSERT_EQ(surface.styles.size(), 1u);
    EXPECT_EQ(surface.styles[0], plan_style(paths));
    EXPECT_NE(surface.styles[0].rule.find("font-size: 20px"), std::string::npos);
    EXPECT_EQ(model.config.appearance.font_size, 12);  // the model's configuration is not reloaded
}

// ---- Repeating events in the editor ----------------------------------------

TEST(RepeatChoice, StoredRulesReadAsTheChoiceThatSaysThemOrAsCustom) {
    // A rule is a plain choice when it has a frequency and no more than an interval of 1, in upper
    // or lower case. Any other part, such as BYDAY, COUNT, UNTIL or an interval of 2, makes it
    // Custom, and so does a frequency the editor does not offer. Excluded dates do not change the
    // choice, but an added date (RDATE) does, even without a rule.
    struct Case {
        std::optional<std::string> rrule;
        std::vector<std::string> raw;
        RepeatChoice choice;
    } cases[] = {
        {std::nullopt, {}, RepeatChoice::Never},
        {"FREQ=DAILY", {}, RepeatChoice::Daily},
        {"FREQ=WEEKLY", {"EXDATE:20260310T140000Z"}, RepeatChoice::Weekly},
        {"freq=monthly;interval=1", {}, RepeatChoice::Monthly},
        {"FREQ=YEARLY", {}, RepeatChoice::Yearly},
        {"FREQ=WEEKLY;BYDAY=MO,WE", {}, RepeatChoice::Custom},
        {"FREQ=DAILY;COUNT=5", {}, RepeatChoice::Custom},
        {"FREQ=MONTHLY;UNTIL=20270101", {}, RepeatChoice::Custom},
        {"FREQ=WEEKLY;INTERVAL=2", {}, RepeatChoice::Custom},
        {"FREQ=HOURLY", {}, RepeatChoice::Custom},
        {"FREQ=NEVERLY", {}, RepeatChoice::Custom},
        {std::nullopt, {"RDATE:20260310T140000Z"}, RepeatChoice::Custom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rrule.value_or("(none)"));
        EXPECT_EQ(repeat_choice_of(Recurrence{c.rrule, c.raw}), c.choice);
    }
}

// Custom is not among the cases, as it has no rule of its own to write. Each event is soft-deleted
// at the end of its pass, so the next one is again the only row.
TEST_F(UpdateTest, ANewEventStoresTheRuleOfItsRepeatChoice) {
    const std::pair<RepeatChoice, std::optional<std::string>> cases[] = {
        {RepeatChoice::Never, std::nullopt},   {RepeatChoice::Daily, "FREQ=DAILY"},
        {RepeatChoice::Weekly, "FREQ=WEEKLY"}, {RepeatChoice::Monthly, "FREQ=MONTHLY"},
        {RepeatChoice::Yearly, "FREQ=YEARLY"},
    };
    for (const auto& [choice, rule] : cases) {
        open_editor_on(future);
        update(model, AppMsg::EditorRepeat{choice});
        update(model, AppMsg::SaveEditor{});
        ASSERT_TRUE(model.panel.is_calendar());
        auto events = stored();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].recurrence, (Recurrence{rule, {}}));
        (void)EventStore::open(paths.database_file)->soft_delete_event(*events[0].id);
    }
}

// Extends the fixture with one series and one moved instance of it, two rows in all. Tests that
// try several answers call seed() before each one, because each answer changes these rows.
class SeriesEditTest : public UpdateTest {
protected:
    // A weekly 14:00-15:00 series from `future`: its third week excluded,
    // its fourth moved to 16:00.
    int64_t series_id = 0;
    std::string uid;
    // Weeks count from 0 and are seven days apart: week(4, 16) is 28 days after `future` at 16:00.
    // The hour is UTC, which equals local time under the fixture's zone.
    Instant week(int n, int hour = 14) { return date_at_utc(*step_days(future, 7 * n), hour, 0); }

    void SetUp() override {
        // Has to run first, since seed() sends messages to the model that it builds.
        UpdateTest::SetUp();
        seed();
    }

    // A fresh store with the series alone, the editor closed.
    void seed() {
        // Removing the file also clears soft-deleted rows, which deleting the events one by one
        // would leave behind.
        std::filesystem::remove(paths.database_file);
        update(model, AppMsg::CancelEditor{});
        // Needed for OpenEditEvent, which is ignored while events are off.
        model.events_active = true;
        auto s = EventStore::open(paths.database_file);
        auto series = CalendarEvent::create(1, "Standup", week(0));
        // The excluded week is written as a raw EXDATE entry beside the rule and names the exact
        // start that is left out, 14:00.
        series.recurrence = {"FREQ=WEEKLY", {exdate_entry(week(3), false, local_zone())}};
        series.reminders.clear();
        series_id = *s->upsert_event(series);
        uid = series.uid;
        auto moved = series;
        // A moved instance has no rule, only an entry naming the start it replaces, here week 4 at
        // 14:00. The new time of 16:00 stands in its own start and end.
        moved.recurrence = {std::nullopt, {recurrence_id_entry_for(week(4), false, local_zone())}};
        // Built from the series' uid and that entry, so it differs from the series' uid and the
        // instance becomes a second row instead of overwriting the first.
        moved.uid = moved_instance_uid(uid, moved.recurrence.raw_properties[0]);
        moved.start_utc = week(4, 16);
        moved.end_utc = week(4, 17);
        ASSERT_TRUE(s->upsert_event(moved));
    }

    // The stored rows' occurrences over the first six weeks, as "date HH:MM title".
    std::vector<std::string> occurrences() {
        auto events = stored();
        std::vector<std::string> out;
        for (const auto& e : events) {
            // Moved instances are skipped as rows because the expansion of their series, which is
            // given all the events, already puts them in place of the occurrence they replace.
            // Counting both would list week 4 twice.
            if (is_moved_instance(e)) continue;
            // From the first midnight up to, but not into, the seventh week, which covers weeks 0
            // to 5.
            for (const auto& o : expand_occurrences(e, week(0, 0), week(6, 0), events).occurrences) {
                // A moved occurrence shows the title of its own row, any other that of the series.
                const CalendarEvent& row = o.moved ? *o.moved : e;
                LocalDateTime t = to_local(o.start);
                out.push_back(format_date(t.date) + " " + format_hm(t.hour, t.minute) + " " + row.title);
            }
        }
        return out;
    }
    // Spells a line just as occurrences() does, so the lists can be compared as text.
    std::string on(int n, const char* hm, const char* title) {
        return format_date(*step_days(future, 7 * n)) + " " + hm + " " + title;
    }
};

TEST_F(SeriesEditTest, SavingAnOccurrenceAsksThenChangesItAloneOrTheWholeSeries) {
    struct Case {
        AppMsg answer;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {AppMsg::ApplyToOccurrence{},
         {on(0, "14:00", "Standup"), on(1, "10:00", "Review"), on(2, "14:00", "Standup"), on(4, "16:00", "Standup"),
          on(5, "14:00", "Standup")}},
        // The series keeps its first date; the excluded and the moved week stay so.
        {AppMsg::ApplyToSeries{},
         {on(0, "10:00", "Review"), on(1, "10:00", "Review"), on(2, "10:00", "Review"), on(4, "16:00", "Standup"),
          on(5, "10:00", "Review")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(debug_string(c.answer));
        seed();
        // The start tells which occurrence was clicked. The form shows that week's date and not
        // the series' first, while the repeat still comes from the series.
        update(model, AppMsg::OpenEditEvent{series_id, week(1)});
        const EditorForm* form = model.panel.editor();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(std::tuple(form->date, form->start_hour, form->repeat),
                  std::tuple(*step_days(future, 7), 14u, RepeatChoice::Weekly));
        update(model, AppMsg::EditorTitle{"Review"});
        update(model, AppMsg::EditorStartHour{10});
        update(model, AppMsg::EditorEndHour{11});
        update(model, AppMsg::SaveEditor{});
        // Saving only raises the question. The form stays open and the store untouched until one
        // of the two answers arrives.
        EXPECT_EQ(model.panel.editor_question(), EditorFailure::Action::Save);
        EXPECT_EQ(stored().size(), 2u);  // nothing written before the answer
        update(model, c.answer);
        EXPECT_TRUE(model.panel.is_calendar());
        EXPECT_EQ(occurrences(), c.expected);
    }
    // The occurrence alone is a moved instance keyed as an imported one.
    auto rows = stored();
    // The series now runs at 10:00, so the entry of the moved week must name 10:00 as well. If it
    // still named 14:00 it would match no occurrence, and week 4 would show both 10:00 and 16:00.
    auto moved = std::find_if(rows.begin(), rows.end(), [&](const CalendarEvent& e) {
        return e.uid == moved_instance_uid(uid, recurrence_id_entry_for(week(4, 10), false, local_zone()));
    });
    ASSERT_NE(moved, rows.end());  // the moved week's key followed the series to 10:00
    EXPECT_EQ(moved->recurrence.raw_properties.back(), recurrence_id_entry_for(week(4, 10), false, local_zone()));
}

TEST_F(SeriesEditTest, AnOccurrenceSavedAloneIsAMovedInstanceOfTheSeriesCalendar) {
    update(model, AppMsg::OpenEditEvent{series_id, week(1)});
    update(model, AppMsg::EditorStartHour{10});
    update(model, AppMsg::SaveEditor{});
    update(model, AppMsg::ApplyToOccurrence{});
    auto rows = stored();
    // The key names the start that the occurrence had in the series, 14:00, although the row
    // itself now begins at 10:00. That is how the expansion finds which occurrence to replace.
    auto moved = std::find_if(rows.begin(), rows.end(), [&](const CalendarEvent& e) {
        return e.uid == uid + std::string(kMovedInstanceKey) + occurrence_value(week(1), false, local_zone());
    });
    ASSERT_NE(moved, rows.end());
    EXPECT_EQ(moved->recurrence,
              (Recurrence{std::nullopt, {"RECURRENCE-ID:" + occurrence_value(week(1), false, local_zone())}}));
    EXPECT_EQ(moved->calendar_id, 1);
    EXPECT_EQ(moved->start_utc, week(1, 10));
}

// Deleting one occurrence of the series excludes its date and keeps both rows. Deleting the moved
// instance removes its row, and week 4 must not come back at 14:00, so that date is excluded too.
// For the series both rows go, even when the delete began at the moved instance.
TEST_F(SeriesEditTest, DeletingAnOccurrenceAsksThenExcludesItOrRemovesTheSeries) {
    struct Case {
        int64_t opened;  // 0: the series, 1: its moved instance
        AppMsg answer;
        std::vector<std::string> expected;
        size_t rows_left;
    };
    const Case cases[] = {
        {0,
         AppMsg::ApplyToOccurrence{},
         {on(0, "14:00", "Standup"), on(2, "14:00", "Standup"), on(4, "16:00", "Standup"), on(5, "14:00", "Standup")},
         2},
        {1,
         AppMsg::ApplyToOccurrence{},
         {on(0, "14:00", "Standup"), on(1, "14:00", "Standup"), on(2, "14:00", "Standup"), on(5, "14:00", "Standup")},
         1},
        {0, AppMsg::ApplyToSeries{}, {}, 0},
        {1, AppMsg::ApplyToSeries{}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.opened) + " " + debug_string(c.answer));
        // Each answer removes something, so each case needs the two rows afresh.
        seed();
        auto rows = stored();
        auto moved =
            std::find_if(rows.begin(), rows.end(), [](const CalendarEvent& e) { return is_moved_instance(e); });
        ASSERT_NE(moved, rows.end());
        int64_t id = c.opened ? *moved->id : series_id;
        // The moved instance is opened with its place in the series, 14:00 of week 4, and not with
        // the 16:00 it was moved to.
        update(model, AppMsg::OpenEditEvent{id, c.opened ? week(4) : week(1)});
        update(model, AppMsg::DeleteEvent{});
        EXPECT_EQ(model.panel.editor_question(), EditorFailure::Action::Delete);
        update(model, c.answer);
        EXPECT_TRUE(model.panel.is_calendar());
        EXPECT_EQ(occurrences(), c.expected);
        EXPECT_EQ(stored().size(), c.rows_left);
    }
}

TEST_F(SeriesEditTest, NeverMakesTheSeriesOneEventAndCustomKeepsItsRule) {
    update(model, AppMsg::OpenEditEvent{series_id, week(0)});
    // Choosing Never takes away the rule and all that hangs on it: the excluded date and the moved
    // week no longer have a series to refer to. The first date is what remains.
    update(model, AppMsg::EditorRepeat{RepeatChoice::Never});
    update(model, AppMsg::SaveEditor{});
    update(model, AppMsg::ApplyToSeries{});
    EXPECT_EQ(occurrences(), std::vector<std::string>{on(0, "14:00", "Standup")});
    ASSERT_EQ(stored().size(), 1u);  // the moved week went with the rule
    EXPECT_TRUE(stored()[0].recurrence.is_empty());

    auto s = EventStore::open(paths.database_file);
    auto custom = stored()[0];
    // A rule that the editor cannot express. It must come back from a save unchanged, with its
    // excluded date, while the new title is stored.
    custom.recurrence = {"FREQ=WEEKLY;BYDAY=MO,FR;COUNT=6", {"EXDATE:20990101T000000Z"}};
    ASSERT_TRUE(s->upsert_event(custom));
    update(model, AppMsg::OpenEditEvent{series_id, week(0)});
    EXPECT_EQ(model.panel.editor()->repeat, RepeatChoice::Custom);
    update(model, AppMsg::EditorTitle{"Kept"});
    update(model, AppMsg::SaveEditor{});
    update(model, AppMsg::ApplyToSeries{});
    EXPECT_EQ(stored()[0].title, "Kept");
    EXPECT_EQ(stored()[0].recurrence, custom.recurrence);
}

TEST_F(UpdateTest, DeletingAnAllDayOccurrenceExcludesItsDate) {
    // The bounds are local midnights, as saving an all-day event makes them, and the last argument
    // marks it as all-day.
    int64_t id = store_event("Gym", *local_day_start(future), *local_day_start(*step_days(future, 1)), {},
                             EventSource::Local, true);
    {
        auto s = EventStore::open(paths.database_file);
        // Two steps of unwrapping: the first for the call having worked, the second for the event
        // having been found.
        auto e = **s->get_event(id);
        e.recurrence.rrule = "FREQ=DAILY";
        ASSERT_TRUE(s->upsert_event(e));
    }
    model.events_active = true;
    // The third day of the daily series is opened, so the form must show that day and not the
    // first.
    update(model, AppMsg::OpenEditEvent{id, *local_day_start(*step_days(future, 2))});
    EXPECT_EQ(model.panel.editor()->date, *step_days(future, 2));
    update(model, AppMsg::DeleteEvent{});
    update(model, AppMsg::ApplyToOccurrence{});
    char date[16];
    Date d = *step_days(future, 2);
    // Written as a bare date of eight digits, 20310402 for 2 April 2031. An all-day event is
    // excluded by its date, with no time or zone, hence VALUE=DATE in the entry.
    std::snprintf(date, sizeof date, "%04d%02u%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    EXPECT_EQ(stored()[0].recurrence.raw_properties,
              std::vector<std::string>{"EXDATE;VALUE=DATE:" + std::string(date)});
}

// Calendars besides Local: a subscription (read-only), a CalDAV calendar and
// a CalDAV calendar switched off.
class RemoteCalendarsUpdate : public UpdateTest {
protected:
    // Filled in by SetUp and 0 until then. Tests tell calendars apart by these ids.
    int64_t local = 0, feed = 0, work = 0, off = 0;

    void SetUp() override {
        UpdateTest::SetUp();
        auto s = EventStore::open(paths.database_file);
        ASSERT_TRUE(s);
        local = *s->local_calendar_id();
        auto account =
            add_account(*s, NewAccount{"ann at example.org", "https://example.org/", "ann", "secret-service"});
        ASSERT_TRUE(account);
        // Added without an account, which makes it a subscription. The two below belong to the
        // account and are CalDAV calendars.
        feed = *add_remote_calendar(*s, {std::nullopt, "Holidays", "https://example.org/h.ics", "#00ff00"});
        work = *add_remote_calendar(*s, {*account, "Work", "https://example.org/w/", "#3366cc"});
        off = *add_remote_calendar(*s, {*account, "Old", "https://example.org/o/", {}});
        // Switched off directly in the table, after it was added.
        ASSERT_TRUE(s->connection().exec("UPDATE calendars SET enabled = 0 WHERE name = 'Old'"));
    }

    // Writes past the editor, so it can put an event into a calendar that the editor would refuse.
    // The source is passed separately and has to suit the calendar for the test to mean anything.
    int64_t store_in(int64_t calendar, EventSource source) {
        auto s = EventStore::open(paths.database_file);
        auto e = CalendarEvent::create(calendar, "Fixed", date_at_utc(future, 10, 0));
        e.source = source;
        auto id = s->upsert_event(e);
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
};

TEST_F(RemoteCalendarsUpdate, ASubscriptionsEventOpensReadOnlyAndNothingChangesIt) {
    model.events_active = true;
    const int64_t id = store_in(feed, EventSource::Ics);
    ASSERT_EQ(stored().size(), 1u);
    const CalendarEvent before = stored().front();
    update(model, AppMsg::OpenEditEvent{id});
    ASSERT_NE(model.panel.editor(), nullptr);
    EXPECT_TRUE(model.panel.editor()->read_only);
    EXPECT_EQ(model.panel.editor()->calendar_name, "Holidays");
    const EditorForm opened = *model.panel.editor();
    // Typing, saving, deleting and even an answer to a question that was never asked must leave
    // both the form and the stored row exactly as they were, and the editor stays open.
    for (const AppMsg& msg :
         std::vector<AppMsg>{AppMsg::EditorTitle{"Changed"}, AppMsg::EditorAllDay{true}, AppMsg::SaveEditor{},
                             AppMsg::DeleteEvent{}, AppMsg::ApplyToSeries{}}) {
        SCOPED_TRACE(debug_string(msg));
        update(model, msg);
        ASSERT_NE(model.panel.editor(), nullptr);
        EXPECT_EQ(*model.panel.editor(), opened);
        EXPECT_EQ(stored(), std::vector<CalendarEvent>{before});
    }
    // The store's side refuses as well, whatever the form says.
    EditorForm forged = editor_form_from_event(before);
    forged.title = "Changed";
    auto saved = save_editor_form(paths.database_file, model.config, forged, now_utc());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), "configuration error: events of a subscription cannot be changed");
    EXPECT_FALSE(delete_editor_event(paths.database_file, forged, EditScope::Series));
    EXPECT_EQ(stored(), std::vector<CalendarEvent>{before});
}

TEST_F(RemoteCalendarsUpdate, OtherEventsOpenWritableWithTheirCalendarNamedWhenNotLocal) {
    model.events_active = true;
    struct Case {
        int64_t* calendar;
        EventSource source;
        const char* name;
    } cases[] = {{&local, EventSource::Local, ""},
                 {&local, EventSource::Ics, ""},  // imported into Local: still editable
                 {&work, EventSource::CalDav, "Work"}};
    // The calendar decides whether an event can be edited, not its source alone: an Ics event in
    // Local is writable, while one in a subscription is not. The name stays empty for Local, which
    // needs no mention.
    for (const auto& c : cases) {
        update(model, AppMsg::OpenEditEvent{store_in(*c.calendar, c.source)});
        ASSERT_NE(model.panel.editor(), nullptr);
        EXPECT_FALSE(model.panel.editor()->read_only) << c.name;
        EXPECT_EQ(model.panel.editor()->calendar_name, c.name);
    }
}

TEST_F(RemoteCalendarsUpdate, ANewEventGoesToTheChosenCalendar) {
    // Local first, then the enabled CalDAV calendars; never a subscription.
    open_editor_on(future);
    std::vector<std::string> names;
    for (const auto& c : calendar_choices(model.calendars)) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Local", "Work"}));

    // Without a choice the event goes to Local. The stored source follows the calendar chosen. The
    // switched-off calendar and the subscription are not offered, and a message that names one
    // anyway is refused at the save with the editor left open.
    struct Case {
        std::optional<int64_t> choice;
        int64_t calendar;  // 0: nothing stored
        EventSource source;
    } cases[] = {{std::nullopt, local, EventSource::Local},
                 {local, local, EventSource::Local},
                 {work, work, EventSource::CalDav},
                 {off, 0, EventSource::Local},
                 {feed, 0, EventSource::Local}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice.value_or(-1));
        auto s = EventStore::open(paths.database_file);
        // Really deletes the rows, so each case starts with no events and the size check below is
        // exact.
        ASSERT_TRUE(s->connection().exec("DELETE FROM reminders; DELETE FROM events"));
        open_editor_on(future);
        if (c.choice) update(model, AppMsg::EditorCalendar{*c.choice});
        update(model, AppMsg::SaveEditor{});
        auto rows = stored();
        if (c.calendar == 0) {
            EXPECT_TRUE(rows.empty());
            ASSERT_NE(model.panel.editor_failure(), nullptr);
            EXPECT_EQ(model.panel.editor_failure()->detail,
                      "configuration error: the chosen calendar is no longer available");
            continue;
        }
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].calendar_id, c.calendar);
        EXPECT_EQ(rows[0].source, c.source);
        EXPECT_TRUE(rows[0].dirty);
        EXPECT_EQ(rows[0].remote_url, std::nullopt);
    }
}

// The calendar can be chosen for a new event only. For a stored one the message is ignored, so the
// form holds no choice, and the save changes the title while the calendar and source stay as they
// were.
TEST_F(RemoteCalendarsUpdate, AStoredEventKeepsItsCalendar) {
    model.events_active = true;
    const int64_t id = store_in(work, EventSource::CalDav);
    update(model, AppMsg::OpenEditEvent{id});
    update(model, AppMsg::EditorCalendar{local});
    EXPECT_EQ(model.panel.editor()->calendar_id, std::nullopt);
    update(model, AppMsg::EditorTitle{"Moved"});
    update(model, AppMsg::SaveEditor{});
    auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].calendar_id, work);
    EXPECT_EQ(rows[0].source, EventSource::CalDav);
    EXPECT_EQ(rows[0].title, "Moved");
    EXPECT_TRUE(rows[0].dirty);
}

// The colour's text is copied into the style sheet, so css_color() accepts a few whole forms and
// refuses the rest. A value with a closing brace or a semicolon would otherwise end its
// declaration and add others. Names such as red and the four-digit #abcd are refused too.
TEST(CalendarColors, OnlyCheckedColoursOfCalendarsBesidesLocalReachTheSheet) {
    struct Case {
        const char* color;
        bool kept;
    } cases[] = {{"#abc", true},
                 {"#A1B2C3", true},
                 {"#a1b2c3ff", true},
                 {"rgb(10, 20, 30)", true},
                 {"rgba(10,20,30,0.5)", true},
                 {"rgb(10%, 20%, 30%)", true},
                 {"#abcd", false},
                 {"#ggg", false},
                 {"red", false},
                 {"", false},
                 {"rgb(1,2)", false},
                 {"rgba(1,2,3)", false},
                 {"rgb(1,2,3); } * { color: red", false},
                 {"#abc; background-image: url(x)", false},
                 {"rgb(1,,3)", false},
                 {"url(http://x)", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.color);
        EXPECT_EQ(css_color(c.color).has_value(), c.kept);
        CalendarRecord remote{7, "Work", EventSource::CalDav, std::nullopt, std::string(c.color), true};
        std::string css = calendar_colors_css({remote});
        // A refused colour leaves out the rule altogether, so the sheet never holds one with an
        // empty value.
        EXPECT_EQ(css.empty(), !c.kept) << css;
        if (c.kept) {
            // The class carries the calendar's id, 7 here, and the accepted colour appears letter
            // for letter as it was given.
            EXPECT_EQ(css, ".calendar-mark-7 { background-color: " + std::string(c.color) + "; }\n");
        }
    }
    // Local gets no rule even with a good colour, and neither does a calendar without a colour.
    CalendarRecord local{1, "Local", EventSource::Local, std::nullopt, std::string("#abc"), true};
    CalendarRecord colorless{2, "Feed", EventSource::Ics, std::nullopt, std::nullopt, true};
    EXPECT_EQ(calendar_colors_css({local, colorless}), "");
}
