// The module's only exported symbol: the table of the engine's entry points.
#include "sync/feed_sync.hpp"
#include "sync/sync_module.hpp"

extern "C" __attribute__((visibility("default"))) const pellor::SyncApi* pellor_sync_api() {
    static const pellor::SyncApi api{.subscribe = &pellor::subscribe_feed};
    return &api;
}
