#pragma once
// The event store: one SQLite connection, opened per operation.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calendar/event.hpp"
#include "support/error.hpp"
#include "storage/sqlite.hpp"

namespace pellor {

class EventStore {
public:
    // Creates the parent directory, opens (creating) the file and makes sure
    // the schema is at version 1.
    static Result<EventStore> open(const std::filesystem::path& path);
    // The same, reading the file through a memory map instead of copying
    // every page into the page cache: for connections that scan much of the
    // table and are closed soon after (the map's pages count as the
    // process's own while open). Where the map cannot be had, the reads copy.
    static Result<EventStore> open_mapped(const std::filesystem::path& path);

    Result<std::vector<CalendarEvent>> list_events();
    Result<std::optional<CalendarEvent>> get_event(int64_t id);
    // The undeleted rows of these ids, with their reminders, in no order.
    Result<std::vector<CalendarEvent>> get_events(std::span<const int64_t> ids);
    Result<std::vector<CalendarEvent>> events_in_range(Instant from, Instant to);
    // What an expansion over [from, to] needs: the events in range and every
    // row with recurrence data (series and moved instances), unordered.
    // Without reminders when the caller shows rows and never edits them (the
    // popup's grid: its editor reads the row it opens by id).
    Result<std::vector<CalendarEvent>> events_for_window(Instant from, Instant to, bool with_reminders = true);
    // Every undeleted row in one pass (or, given a window, those an
    // expansion over it needs): the span of each row without recurrence
    // data, and of the rows with it (series and moved instances) what an
    // expansion and a list of occurrences need, without their reminders.
    struct SpanRow {
        int64_t id = 0;
        Instant start_utc{};
        Instant end_utc{};
        bool all_day = false;
        std::optional<std::string> timezone;
        EventSource source = EventSource::Local;
    };
    struct RepeatingRow {
        int64_t id = 0;
        std::string uid;
        int64_t calendar_id = 0;
        std::string title;
        Instant start_utc{};
        Instant end_utc{};
        bool all_day = false;
        EventSource source = EventSource::Local;
        std::optional<std::string> timezone;
        Recurrence recurrence;
    };
    // Deques: a growing vector of rows this large would move every row to
    // fresh memory at each doubling, the most expensive part of the scan.
    struct EventScan {
        std::deque<SpanRow> spans;
        std::deque<RepeatingRow> repeating;
    };
    Result<EventScan> scan_events(std::optional<std::pair<Instant, Instant>> window = std::nullopt);
    // Validates, then writes the event and its reminders atomically. Inside
    // a transaction opened with begin_batch() it becomes a savepoint.
    Result<int64_t> upsert_event(CalendarEvent& event);
    Status soft_delete_event(int64_t id);
    Result<int64_t> local_calendar_id();
    Result<std::vector<CalendarRecord>> list_calendars();
    Result<std::vector<DueReminder>> due_reminders(Instant now);
    Status mark_reminder_fired(int64_t reminder_id, Instant at);
    Result<int64_t> create_start_reminders(Instant now);
    Result<int64_t> purge_ended_local_events(Instant now);

    // Series and moved instances, with their reminders: the rows whose
    // reminders fall due per occurrence. due_reminders and
    // create_start_reminders leave them out.
    Result<std::vector<CalendarEvent>> repeating_events();
    // Whether the reminder was delivered for the occurrence the series
    // starts at `occurrence_start` (its RECURRENCE-ID).
    Result<bool> delivered(int64_t reminder_id, Instant occurrence_start);
    // Records the delivery and forgets this reminder's records of
    // occurrences before `forget_before`, which can never fall due again.
    Status record_delivery(int64_t reminder_id, Instant occurrence_start, Instant at,
                           std::optional<Instant> forget_before = std::nullopt);
    // Gives an event without reminders its start reminder; the new
    // reminder's id, or none when the event has a reminder already.
    Result<std::optional<int64_t>> add_start_reminder(int64_t event_id);

    // Lets the purge remember, in a small file, when the next local event
    // will have ended and the database's change counter at that moment.
    // While neither has moved, a purge finds nothing to delete and skips the
    // table scan: that scan is most of a bar click's own work on a large
    // calendar. The outcome is the same as a full purge.
    void use_purge_hint(std::filesystem::path file) { purge_hint_ = std::move(file); }

    // SQLite's file change counter, which every committed write advances;
    // none for a database in WAL mode, where it is not kept up to date.
    Result<std::optional<uint32_t>> file_change_counter();

    // What a reminder pass may skip: the change counter and the earliest
    // moment after `now` at which create_start_reminders or due_reminders
    // could find something (SQLite datetime() text), read together. While
    // the counter stays and that moment has not come, both find nothing.
    struct ReminderHorizon {
        uint32_t counter = 0;
        std::optional<std::string> next;  // none: nothing is pending at all
    };
    Result<std::optional<ReminderHorizon>> reminder_horizon(Instant now);

    // One outer transaction for bulk writers such as the import.
    Result<sql::Transaction> begin_batch() { return sql::Transaction::begin(conn_); }

    sql::Connection& connection() { return conn_; }

private:
    explicit EventStore(sql::Connection c) : conn_(std::move(c)) {}
    Status ensure_schema();
    Status ensure_added_tables(int64_t version);
    // ?1 and ?2 the window when ranged, ?3 a JSON array of ids, ?9 the
    // stored form of no recurrence.
    Status load_reminders(std::vector<CalendarEvent>& events, const char* sql, Instant from, Instant to, bool ranged,
                          std::optional<std::string_view> no_recurrence = std::nullopt,
                          std::optional<std::string_view> ids = std::nullopt);
    Result<uint32_t> change_counter();
    Result<int64_t> purge_with_hint(Instant now);
    // Deletes the ended events read by a purge, in one write transaction.
    Result<int64_t> delete_purge_candidates(const std::vector<std::pair<int64_t, std::string>>& doomed,
                                            const std::string& cutoff);
    sql::Connection conn_;
    std::filesystem::path purge_hint_;
};

}  // namespace pellor
