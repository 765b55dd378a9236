#pragma once
#include <filesystem>

#include "error.hpp"
#include "paths.hpp"

namespace pellor {
// Imports every VEVENT of the file into the local calendar and prints the count.
Status import_ics(const AppPaths& paths, const std::filesystem::path& file);
}  // namespace pellor
