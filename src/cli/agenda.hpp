#pragma once
// The `agenda` command: the occurrences of a few days as text for people,
// as JSON for programs, or as the one line a Waybar custom module reads.
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "config/config.hpp"
#include "config/paths.hpp"
#include "support/error.hpp"

namespace pellor {

Status print_agenda(const AppPaths& paths, const AppConfig& config, const AgendaOptions& options, std::ostream& out);

// Waybar's line for a command that failed: class "error", the error in the
// tooltip.
std::string waybar_error_line(const AppError& error);

}  // namespace pellor
