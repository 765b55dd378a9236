#pragma once
// The `status` and `sync` reports, and the accounts' commands that need no
// network.
#include <cstdint>
#include <ostream>

#include "config/config.hpp"
#include "support/error.hpp"
#include "config/paths.hpp"

namespace pellor {

Status print_status(const AppPaths& paths, std::ostream& out);
Status print_sync_summary(const AppPaths& paths, const AppConfig& config, std::ostream& out);

// `account list`: a line per account, then a line per subscription.
Status print_accounts(const AppPaths& paths, std::ostream& out);
// `account remove ID`: the account, its calendars and their events here; the
// server is never touched.
Status remove_account_here(const AppPaths& paths, int64_t account_id, std::ostream& out);
// `unsubscribe ID`: the subscription's calendar and its events.
Status unsubscribe(const AppPaths& paths, int64_t calendar_id, std::ostream& out);

}  // namespace pellor
