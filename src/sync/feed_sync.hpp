#pragma once
// iCalendar subscriptions: a feed fetched with a conditional GET and laid
// over its calendar's rows, writing only the events whose content changed.
#include <optional>
#include <string>

#include "config/paths.hpp"
#include "storage/sync_state.hpp"
#include "support/error.hpp"
#include "sync/http_client.hpp"
#include "sync/sync_module.hpp"

namespace pellor {

// A feed is one document: a bound on its size and on the time it may take,
// so a broken or hostile server cannot stall the service.
HttpLimits feed_limits();

// Fetches the feed unless the server says it is unchanged and stores what
// changed. A failure of the fetch or of the feed itself is recorded for the
// calendar and returned in the report's error, the events staying as they
// were; only a failure of the store itself fails the result. FEED_TITLE,
// when given, receives the feed's own name (X-WR-CALNAME) if it has one.
Result<CalendarSyncReport> sync_feed(const AppPaths& paths, const RemoteCalendar& calendar);
Result<CalendarSyncReport> sync_feed(const AppPaths& paths, const RemoteCalendar& calendar, const HttpLimits& limits,
                                     std::optional<std::string>* feed_title = nullptr);

// `subscribe`: the subscription stored and synced a first time. Lines:
// "Subscription ID: NAME", then its sync line. An address that cannot be
// read, or one already subscribed to, stores nothing.
Result<SyncOutcome> subscribe_feed(const AppPaths& paths, const SubscribeRequest& request);

}  // namespace pellor
