/*
 * Hands a subscription to the sync module and prints the lines it gives back.
 */
#include "cli/subscribe_command.hpp"

#include "sync/sync_module.hpp"

namespace pellor {

Result<bool> subscribe_command(const AppPaths& paths, const std::string& url, const std::optional<std::string>& name,
                               std::ostream& out) {
    auto api = load_sync_module();
    if (!api) return fail(api.error());
    // Tested before the call because the module may leave this entry empty.
    if (!(*api)->subscribe) return fail(AppError::configuration("this build cannot subscribe to calendars"));
    auto outcome = (*api)->subscribe(paths, SubscribeRequest{url, name});
    if (!outcome) return fail(outcome.error());
    for (const auto& line : outcome->lines) out << line << "\n";
    out.flush();
    // Passed on as it is: true means failure here, the reverse of subscribe_now.
    return outcome->failed;
}

}  // namespace pellor
