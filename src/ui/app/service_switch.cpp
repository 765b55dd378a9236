#include "ui/app/service_switch.hpp"

#include "process.hpp"

namespace pellor {

void write_events_switch(const AppPaths& paths, bool enabled) {
    if (auto parent = paths.events_enabled_file.parent_path(); !parent.empty()) {
        if (!create_dir_all(parent)) return;
    }
    (void)write_file_atomic(paths.events_enabled_file, enabled ? "true\n" : "false\n");
}

void switch_reminder_service(bool enabled) {
    if (enabled) {
        (void)run_and_wait({"systemctl", "--user", "reset-failed", kServiceUnit});
        (void)run_and_wait({"systemctl", "--user", "enable", "--now", kServiceUnit});
    } else {
        (void)run_and_wait({"systemctl", "--user", "disable", "--now", kServiceUnit});
        (void)run_and_wait({"pkill", "-f", "pellor-calendar service"});
    }
}

}  // namespace pellor
