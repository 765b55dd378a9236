#pragma once
// A subscription's events as the feed last delivered them: the whole set is
// replaced at once, but only rows whose content changed are written, so an
// unchanged event keeps its updated_at and its reminders' state.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calendar/event.hpp"
#include "storage/database.hpp"
#include "support/error.hpp"

namespace pellor {

// What the feed's server said about the version it sent, for the next
// conditional request.
struct FeedValidators {
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
};

struct FeedChanges {
    int64_t written = 0;  // new and changed rows
    int64_t removed = 0;  // rows no longer in the feed
};

// Makes the calendar's rows those of EVENTS, keyed by uid, each carrying its
// content hash in external_etag: a row whose hash is unchanged is left
// alone, others are written, rows of uids not in EVENTS are deleted. The
// validators are stored with them, all in one write transaction.
Result<FeedChanges> store_feed_events(EventStore& store, int64_t calendar_id, std::vector<CalendarEvent> events,
                                      const FeedValidators& validators);

Status rename_calendar(EventStore& store, int64_t calendar_id, const std::string& name);

}  // namespace pellor
