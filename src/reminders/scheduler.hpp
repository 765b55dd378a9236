#pragma once
#include "error.hpp"
#include "paths.hpp"

namespace pellor {
// Runs the reminder loop until the process is stopped.
Status run_reminder_service(const AppPaths& paths);
}  // namespace pellor
