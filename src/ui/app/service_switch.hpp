#pragma once
// Turning the reminder service on and off: the switch file the service
// reads, the systemd user unit, and a service started by hand.
#include <optional>

#include "config/paths.hpp"

namespace pellor {

inline constexpr const char* kServiceUnit = "pellor-calendar.service";

// "true\n" or "false\n" in the events switch file. This file is what is in
// force (the service reads it every tick), so a failure here leaves the old
// state in force.
Status write_events_switch(const AppPaths& paths, bool enabled);

// systemctl --user reset-failed + enable --now, or disable --now and then
// end_reminder_service_process for a service started by hand. Every step is
// tried; the first failure is returned. Without systemctl on PATH there is
// no unit to switch, which is not a failure.
Status switch_reminder_service(const AppPaths& paths, bool enabled);

// Ends the reminder service of this store, and nothing else: the process
// the kernel names as the holder of the store's service lock, only when it
// runs `executable` (default: this program) as the same user. Returns the
// pid signalled, if any.
Result<std::optional<pid_t>> end_reminder_service_process(const AppPaths& paths, const fs::path& executable = {});

}  // namespace pellor
