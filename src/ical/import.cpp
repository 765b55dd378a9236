#include "ical/import.hpp"

namespace pellor {
Status import_ics(const AppPaths&, const std::filesystem::path&) {
    return fail(AppError::ics("import is not available in this build yet"));
}
}  // namespace pellor
