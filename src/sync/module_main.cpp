// The module's only exported symbol: the table of the engine's entry points.
#include "sync/feed_sync.hpp"
#include "sync/sync_all.hpp"
#include "sync/sync_module.hpp"

extern "C" __attribute__((visibility("default"))) const pellor::SyncApi* pellor_sync_api() {
    static const pellor::SyncApi api{
        .add_account = pellor::add_caldav_account,
        .subscribe = pellor::subscribe_feed,
        .sync_all = pellor::sync_all,
        .forget_password = pellor::forget_account_password,
    };
    return &api;
}
