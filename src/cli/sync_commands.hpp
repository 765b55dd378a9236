#pragma once
// The commands that reach a server: `account add`, `subscribe`, `sync`, and
// `account remove` (which also forgets a kept password). They load the sync
// module only when there is something to sync.
#include <optional>
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "config/config.hpp"
#include "config/paths.hpp"
#include "support/error.hpp"

namespace pellor {

// Each returns whether everything went well; false means the lines printed
// name what failed and the command ends with status 1.
Result<bool> add_account_now(const AppPaths& paths, const AccountAddOptions& options, std::ostream& out);
// A subscription whose first sync failed stays, to be synced again later or
// removed with `unsubscribe`.
Result<bool> subscribe_now(const AppPaths& paths, const std::string& url, const std::optional<std::string>& name,
                           std::ostream& out);
// Today's summary line, then (with any enabled remote calendar) a line per
// calendar synced now.
Result<bool> sync_now(const AppPaths& paths, const AppConfig& config, std::ostream& out);
Result<bool> remove_account_everywhere(const AppPaths& paths, int64_t account_id, std::ostream& out);

}  // namespace pellor
