#include "ical/export.hpp"

namespace pellor {
Status export_ics(const AppPaths&, const std::filesystem::path&) {
    return fail(AppError::ics("export is not available in this build yet"));
}
}  // namespace pellor
