#pragma once
// The `status` and `sync` reports.
#include <ostream>

#include "config/config.hpp"
#include "support/error.hpp"
#include "config/paths.hpp"

namespace pellor {

Status print_status(const AppPaths& paths, std::ostream& out);
Status print_sync_summary(const AppPaths& paths, const AppConfig& config, std::ostream& out);

}  // namespace pellor
