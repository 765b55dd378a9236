/*
 * Runs the commands that need the sync module and turns their results into printed lines and one
 * yes or no. Adding an account and subscribing go straight to the module and share print_outcome.
 * Syncing and removing an account first look in the local database, and load the module only if
 * what they find there calls for it.
 */
#include "cli/sync_commands.hpp"

#include <cstdio>

#include "cli/report.hpp"
#include "storage/database.hpp"
#include "storage/sync_state.hpp"
#include "sync/secrets.hpp"
#include "sync/sync_module.hpp"

namespace pellor {

namespace {

// Turns the module's `failed` around, so true means success. The lines are printed in both cases,
// since they may name what failed; an error prints nothing here.
Result<bool> print_outcome(const Result<SyncOutcome>& outcome, std::ostream& out) {
    if (!outcome) return fail(outcome.error());
    for (const auto& line : outcome->lines) out << line << "\n";
    out.flush();
    return !outcome->failed;
}

}  // namespace

Result<bool> add_account_now(const AppPaths& paths, const AccountAddOptions& options, std::ostream& out) {
    auto api = load_sync_module();
    if (!api) return fail(api.error());
    return print_outcome(
        (*api)->add_account(paths, AccountRequest{options.url, options.user, options.password_command}), out);
}

Result<bool> subscribe_now(const AppPaths& paths, const std::string& url, const std::optional<std::string>& name,
                           std::ostream& out) {
    auto api = load_sync_module();
    if (!api) return fail(api.error());
    return print_outcome((*api)->subscribe(paths, SubscribeRequest{url, name}), out);
}

Result<bool> sync_now(const AppPaths& paths, const AppConfig& config, std::ostream& out) {
    if (auto r = print_sync_summary(paths, config, out); !r) return fail(r.error());
    // The block below closes the store before sync_all runs, which gets only the paths. One
    // enabled calendar is enough to go on.
    bool any = false;
    {
        auto store = EventStore::open(paths.database_file);
        if (!store) return fail(store.error());
        auto calendars = list_remote_calendars(*store);
        if (!calendars) return fail(calendars.error());
        for (const auto& c : *calendars) any = any || c.enabled;
    }
    // Without a remote calendar the module (and the libraries it maps) is
    // never loaded, and the output is the summary alone.
    if (!any) return true;
    // Shows the summary before the sync, which may wait long for a server.
    out.flush();
    auto api = load_sync_module();
    if (!api) return fail(api.error());
    auto reports = (*api)->sync_all(paths, SyncTrigger::ByHand);
    if (!reports) return fail(reports.error());
    bool ok = true;
    // One failed calendar makes the result false, but the lines of the others are still printed.
    for (const auto& report : *reports) {
        out << report.line() << "\n";
        ok = ok && !report.error;
    }
    return ok;
}

Result<bool> remove_account_everywhere(const AppPaths& paths, int64_t account_id, std::ostream& out) {
    // Read before the removal, because forget_password needs the record after the account is gone
    // from the database.
    std::optional<AccountRecord> account;
    {
        auto store = EventStore::open(paths.database_file);
        if (!store) return fail(store.error());
        auto found = get_account(*store, account_id);
        if (!found) return fail(found.error());
        account = std::move(*found);
    }
    if (auto r = remove_account_here(paths, account_id, out); !r) return fail(r.error());
    // Only a password kept in the Secret Service needs the module; for other accounts the local
    // removal is all.
    if (!account || account->secret_lookup != kSecretServiceLookup) return true;
    // The account is gone here already; a password left behind is reported,
    // not hidden.
    auto api = load_sync_module();
    // A module that does not load counts like a password that could not be forgotten: both end in
    // the message below and false, not in an error.
    Status forgotten = api ? (*api)->forget_password(*account) : Status(fail(api.error()));
    if (!forgotten) {
        std::string line = "pellor-calendar: the password of " + account->name +
                           " stays in the Secret Service: " + forgotten.error().display() + "\n";
        std::fputs(line.c_str(), stderr);
        return false;
    }
    return true;
}

}  // namespace pellor
