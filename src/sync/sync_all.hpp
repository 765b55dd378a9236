#pragma once
// The engine's entry points behind the module's table: adding an account,
// syncing every remote calendar now, and forgetting a removed account's
// password.
#include <vector>

#include "config/paths.hpp"
#include "storage/sync_state.hpp"
#include "support/error.hpp"
#include "sync/sync_module.hpp"

namespace pellor {

// Discovery with the password given (from the command, or read once), then
// the account and its event calendars stored, then their first sync. A
// failed discovery stores nothing, in the store or in the Secret Service.
Result<SyncOutcome> add_caldav_account(const AppPaths& paths, const AccountRequest& request);

// Every enabled calendar of every enabled account, now, under the sync
// lock (a sync running elsewhere is waited for). An account whose password
// the server refuses is asked once per sync, not once per calendar.
Result<std::vector<CalendarSyncReport>> sync_all(const AppPaths& paths, SyncTrigger trigger = SyncTrigger::ByHand);

// The Secret Service entry of an account that kept its password there.
Status forget_account_password(const AccountRecord& account);

}  // namespace pellor
