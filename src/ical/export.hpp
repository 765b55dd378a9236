#pragma once
#include <filesystem>

#include "error.hpp"
#include "paths.hpp"

namespace pellor {
// Writes every stored event to an iCalendar file and prints the count.
Status export_ics(const AppPaths& paths, const std::filesystem::path& output);
}  // namespace pellor
