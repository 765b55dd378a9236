#include "reminders/scheduler.hpp"

namespace pellor {
Status run_reminder_service(const AppPaths&) {
    return fail(AppError::notification("the reminder service is not available in this build yet"));
}
}  // namespace pellor
