/*
 * Opens the engine module, asks its entry function for the table and keeps that pointer for the
 * life of the process; also writes a report as its one line.
 */
#include "sync/sync_module.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "config/modules.hpp"

namespace pellor {

Result<const SyncApi*> load_sync_module() {
    static std::mutex mutex;
    static const SyncApi* api = nullptr;
    std::lock_guard lock(mutex);
    // Set only after the version check below, so a failed load is tried again by the next call.
    if (api) return api;
    auto handle = open_own_module(kSyncModuleName);
    if (!handle) return fail(handle.error());
    auto entry = reinterpret_cast<SyncEntry>(::dlsym(*handle, kSyncEntrySymbol));
    const SyncApi* table = entry ? entry() : nullptr;
    // The version is compared before any slot can be called.
    if (!table || table->version != kSyncApiVersion) {
        return fail(AppError::configuration("the module " + std::string(kSyncModuleName) +
                                            " does not match this version of pellor-calendar"));
    }
    api = table;
    return api;
}

}  // namespace pellor

namespace pellor {

std::string CalendarSyncReport::line() const {
    if (error) return name + ": error: " + *error;
    return name + ": pulled " + std::to_string(pulled) + ", pushed " + std::to_string(pushed) + ", removed " +
           std::to_string(removed) + ", conflicts " + std::to_string(conflicts);
}

}  // namespace pellor
