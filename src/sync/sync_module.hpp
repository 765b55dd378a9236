#pragma once
// The sync engine's entry points, as the core sees them. The engine lives in
// the pellor-sync.so module (it maps libcurl, libxml2 and libsecret), which
// load_sync_module opens on first use.
#include "support/error.hpp"

namespace pellor {

// Bumped whenever SyncApi changes, so a stale module beside a new
// executable is refused instead of called through the wrong slots.
inline constexpr int kSyncApiVersion = 1;

struct SyncApi {
    int version = kSyncApiVersion;
};

inline constexpr const char* kSyncEntrySymbol = "pellor_sync_api";
using SyncEntry = const SyncApi* (*)();
inline constexpr const char* kSyncModuleName = "pellor-sync.so";

// Opens the module once per process and returns its table.
Result<const SyncApi*> load_sync_module();

}  // namespace pellor
