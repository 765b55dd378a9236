#pragma once
// The sync engine's entry points, as the core sees them. The engine lives in
// the pellor-sync.so module (it maps libcurl, libxml2 and libsecret), which
// load_sync_module opens on first use.
#include <optional>
#include <string>
#include <vector>

#include "config/paths.hpp"
#include "storage/sync_state.hpp"
#include "support/error.hpp"

namespace pellor {

// What one sync of one calendar did: "NAME: pulled N, pushed N, removed N,
// conflicts N", or "NAME: error: TEXT".
struct CalendarSyncReport {
    int64_t calendar_id = 0;
    std::string name;
    int64_t pulled = 0, pushed = 0, removed = 0, conflicts = 0;
    std::optional<std::string> error;
    std::string line() const;
    bool operator==(const CalendarSyncReport&) const = default;
};

// What a command prints, line by line, and whether any part failed (the
// command then ends with status 1).
struct SyncOutcome {
    std::vector<std::string> lines;
    bool failed = false;
};

struct AccountRequest {
    std::string url;
    std::optional<std::string> user;
    std::vector<std::string> password_command;  // empty: ask once, keep in the Secret Service
};

struct SubscribeRequest {
    std::string url;
    std::optional<std::string> name;
};

// Bumped whenever SyncApi changes, so a stale module beside a new
// executable is refused instead of called through the wrong slots.
inline constexpr int kSyncApiVersion = 3;

// A sync asked for by hand runs every calendar now; the service's own syncs
// leave calendars alone until the back-off after their last failure is over.
enum class SyncTrigger { ByHand, Scheduled };

struct SyncApi {
    int version = kSyncApiVersion;
    // `account add`: discovery, the account and its calendars stored, a
    // first sync. Lines: "Account ID: USER at HOST, N calendars", then one
    // sync line per calendar.
    Result<SyncOutcome> (*add_account)(const AppPaths&, const AccountRequest&) = nullptr;
    // `subscribe`: "Subscription ID: NAME", then its sync line.
    Result<SyncOutcome> (*subscribe)(const AppPaths&, const SubscribeRequest&) = nullptr;
    // Every enabled remote calendar, now (the `sync` command and the
    // service); one report per calendar.
    Result<std::vector<CalendarSyncReport>> (*sync_all)(const AppPaths&, SyncTrigger) = nullptr;
    // After `account remove`: the password kept for that account, if any.
    Status (*forget_password)(const AccountRecord&) = nullptr;
};

inline constexpr const char* kSyncEntrySymbol = "pellor_sync_api";
using SyncEntry = const SyncApi* (*)();
inline constexpr const char* kSyncModuleName = "pellor-sync.so";

// Opens the module once per process and returns its table.
Result<const SyncApi*> load_sync_module();

}  // namespace pellor
