#pragma once
// One process-wide logging set-up. Records go to standard error; the filter
// comes from PELLOR_LOG ("warn", "info,pellor_calendar::reminders::scheduler=debug"),
// colouring from PELLOR_LOG_STYLE (auto, always, never). Default: errors only.
#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace pellor {

inline constexpr const char* kLogFilterVariable = "PELLOR_LOG";
inline constexpr const char* kLogStyleVariable = "PELLOR_LOG_STYLE";

// Installs the logger; a second call is a programming error and aborts.
void init_logging();
// The logger for a target such as "pellor_calendar::reminders::scheduler".
std::shared_ptr<spdlog::logger> logger_for(const std::string& target);

}  // namespace pellor
