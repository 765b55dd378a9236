#pragma once
// `subscribe URL [--name NAME]`, run by the sync module: the command itself
// never maps the network libraries until it is used.
#include <optional>
#include <ostream>
#include <string>

#include "config/paths.hpp"
#include "support/error.hpp"

namespace pellor {

// Prints the subscription's lines; true when its first sync failed (the
// subscription stays, to be synced again later or removed with
// `unsubscribe`).
Result<bool> subscribe_command(const AppPaths& paths, const std::string& url, const std::optional<std::string>& name,
                               std::ostream& out);

}  // namespace pellor
