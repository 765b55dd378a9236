#include "cli/report.hpp"

#include "storage/database.hpp"

namespace pellor {

Status print_status(const AppPaths& paths, std::ostream& out) {
    auto store = EventStore::open(paths.database_file);
    if (!store) return fail(store.error());
    auto enabled = events_enabled(paths);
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
    return {};
}

Status print_sync_summary(const AppPaths& paths, const AppConfig& config, std::ostream& out) {
    auto store = EventStore::open(paths.database_file);
    if (!store) return fail(store.error());
    auto calendars = store->list_calendars();
    if (!calendars) return fail(calendars.error());
    size_t remote = 0;
    for (const auto& c : *calendars)
        if (c.remote_url && c.enabled) remote++;
    out << "Sync scheduler configured for every " << config.calendar.sync_interval_minutes << " minutes; " << remote
        << " remote calendars configured\n";
    return {};
}

}  // namespace pellor
