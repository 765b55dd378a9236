/*
 * Reports on the local database and removes accounts and subscriptions from it. Each public
 * function opens its own store, writes to the caller's stream and returns the first error it
 * meets, so lines written before an error stay written. The status report and the account list
 * share one helper for the account and subscription lines. The removals look the record up before
 * deleting it, because the closing message needs details that are gone afterwards.
 */
#include "cli/report.hpp"

#include <cstdio>

#include "storage/database.hpp"
#include "storage/sync_state.hpp"

namespace pellor {

namespace {

// Local wall-clock time to the minute, as a person reads it.
std::string sync_time(const std::optional<Instant>& at) {
    if (!at) return "never";
    LocalDateTime t = to_local(*at);
    // The usual result, such as "2025-03-09 07:05", takes 16 characters and the terminator.
    // snprintf cuts anything longer to the buffer.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d", static_cast<int>(t.date.year()),
                  static_cast<unsigned>(t.date.month()), static_cast<unsigned>(t.date.day()), t.hour, t.minute);
    return buf;
}

// An error text kept from a server may hold anything: one line it is.
std::string one_line(std::string text) {
    // Each control character becomes one space, so "a\r\nb" turns into "a", two spaces and "b".
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, count as
    // less than 0x20 and be blanked.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

// The time and the error are independent: an account that has never synced can read "last sync
// never, error: timeout".
std::string sync_state(const std::optional<Instant>& at, const std::optional<std::string>& error) {
    std::string s = "last sync " + sync_time(at);
    if (error) s += ", error: " + one_line(*error);
    return s;
}

// Every line of `account list`; nothing at all without accounts and
// subscriptions, so `status` stays as it was for those who have none.
Result<size_t> print_account_lines(EventStore& store, std::ostream& out) {
    // Both lists are read before anything is written, so a failed query leaves no partial list in
    // the output.
    auto accounts = list_accounts(store);
    if (!accounts) return fail(accounts.error());
    auto calendars = list_remote_calendars(store);
    if (!calendars) return fail(calendars.error());
    size_t lines = 0;
    for (const auto& a : *accounts) {
        out << "account " << a.id << ": " << a.username << " at " << a.server_url << ", " << a.calendar_count
            << " calendars, " << sync_state(a.last_sync_at, a.last_error) << "\n";
        lines++;
    }
    for (const auto& c : *calendars) {
        // Calendars that are not subscriptions get no line of their own; for accounts, only the
        // calendar count is shown.
        if (!c.is_subscription()) continue;
        out << "subscription " << c.calendar_id << ": " << c.name << " (" << c.remote_url << "), "
            << sync_state(c.last_sync_at, c.last_error) << "\n";
        lines++;
    }
    // The count lets print_accounts tell an empty list from a printed one.
    return lines;
}

}  // namespace

Status print_status(const AppPaths& paths, std::ostream& out) {
    auto store = EventStore::open_mapped(paths.database_file);
    if (!store) return fail(store.error());
    // Not checked for failure: without a value the line below says "disabled" and the report goes
    // on.
    auto enabled = events_enabled(paths);
    // "OK" rests on the open above having succeeded. The paths are written before the calendars
    // and events are queried, so they appear even if a query fails.
    out << "Database: OK (" << paths.database_file.string() << ")\n"
        << "Config: " << paths.system_config_file.string() << "\n"
        << "Style: " << paths.system_style_file.string() << "\n"
        << "Theme: " << paths.system_theme_file.string() << "\n"
        << "Theme cache: " << paths.theme_cache_file.string() << "\n"
        << "Active PELLOR theme: " << paths.active_theme_file.string() << "\n"
        << "Events/reminders: " << (enabled.value_or(false) ? "enabled" : "disabled") << " ("
        << paths.events_enabled_file.string() << ")\n"
        << "Data: " << paths.data_dir.string() << "\n"
        << "State: " << paths.state_dir.string() << "\n"
        << "Cache: " << paths.cache_dir.string() << "\n";
    auto calendars = store->list_calendars();
    if (!calendars) return fail(calendars.error());
    out << "Calendars: " << calendars->size() << "\n";
    auto events = store->list_events();
    if (!events) return fail(events.error());
    out << "Events: " << events->size() << "\n";
    out << "Service: use `pellor-calendar service` or install the user systemd unit\n";
    if (auto lines = print_account_lines(*store, out); !lines) return fail(lines.error());
    return {};
}

// Starts no sync; it only reads the database and describes what is configured.
Status print_sync_summary(const AppPaths& paths, const AppConfig& config, std::ostream& out) {
    auto store = EventStore::open(paths.database_file);
    if (!store) return fail(store.error());
    auto calendars = store->list_calendars();
    if (!calendars) return fail(calendars.error());
    size_t remote = 0;
    // A calendar counts only if it has a remote URL and is enabled, so a disabled remote calendar
    // is left out.
    for (const auto& c : *calendars)
        if (c.remote_url && c.enabled) remote++;
    out << "Sync scheduler configured for every " << config.calendar.sync_interval_minutes << " minutes; " << remote
        << " remote calendars configured\n";
    return {};
}

Status print_accounts(const AppPaths& paths, std::ostream& out) {
    auto store = EventStore::open(paths.database_file);
    if (!store) return fail(store.error());
    auto lines = print_account_lines(*store, out);
    if (!lines) return fail(lines.error());
    if (*lines == 0) out << "No accounts or subscriptions\n";
    return {};
}

Status remove_account_here(const AppPaths& paths, int64_t account_id, std::ostream& out) {
    auto store = EventStore::open(paths.database_file);
    if (!store) return fail(store.error());
    // Read for the calendar count, which has to be taken before the removal. An account that is
    // not found is no error yet; the removal below decides that.
    auto before = get_account(*store, account_id);
    if (!before) return fail(before.error());
    auto removed = remove_account(*store, account_id);
    if (!removed) return fail(removed.error());
    // Two layers: the result itself fails on a database error, while a success holding nothing
    // means that no account had this id.
    if (!*removed)
        return fail(AppError::configuration("there is no account " + std::to_string(account_id) +
                                            " (see `pellor-calendar account list`)"));
    const int64_t calendars = *before ? (*before)->calendar_count : 0;
    out << "Removed account " << account_id << ": " << (*removed)->username << " at " << (*removed)->server_url << ", "
        << calendars << " calendars removed here\n";
    return {};
}

Status unsubscribe(const AppPaths& paths, int64_t calendar_id, std::ostream& out) {
    auto store = EventStore::open(paths.database_file);
    if (!store) return fail(store.error());
    auto calendar = get_remote_calendar(*store, calendar_id);
    if (!calendar) return fail(calendar.error());
    // An unknown id and a calendar that is not a subscription get the same error, before anything
    // is deleted. This keeps `unsubscribe` from removing a single calendar of an account.
    if (!*calendar || !(*calendar)->is_subscription())
        return fail(AppError::configuration("calendar " + std::to_string(calendar_id) +
                                            " is not a subscription (see `pellor-calendar account list`)"));
    auto removed = remove_remote_calendar(*store, calendar_id);
    if (!removed) return fail(removed.error());
    out << "Unsubscribed " << calendar_id << ": " << (*calendar)->name << "\n";
    return {};
}

}  // namespace pellor
