#pragma once
// Turning the reminder service on and off: the switch file the service
// reads, and the systemd user unit.
#include "paths.hpp"

namespace pellor {

inline constexpr const char* kServiceUnit = "pellor-calendar.service";

// "true\n" or "false\n" in the events switch file; failures are dropped.
void write_events_switch(const AppPaths& paths, bool enabled);
// systemctl --user reset-failed + enable --now, or disable --now + pkill
// for a service started by hand. Each command is waited for; one that
// cannot start is skipped and exit statuses are not examined.
void switch_reminder_service(bool enabled);

}  // namespace pellor
