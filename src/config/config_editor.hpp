#pragma once
// Opens the system configuration file in the user's editor, run through
// sudo inside a terminal emulator.
#include <string>
#include <vector>

#include "config/config.hpp"
#include "support/error.hpp"
#include "config/paths.hpp"

namespace pellor {

// The terminal's argument vector, program first: terminal args, "-e",
// "sudo", the editor, editor args, the system configuration file. Falls back
// to $VISUAL, $EDITOR, "nano" and $TERMINAL, "kitty" when the configuration
// names no program.
std::vector<std::string> config_editor_command(const AppPaths& paths, const AppConfig& config);

// Starts the terminal and returns without waiting for it. Only a failure to
// start the terminal is reported, as a Configuration error.
Status open_config_editor(const AppPaths& paths, const AppConfig& config);

}  // namespace pellor
