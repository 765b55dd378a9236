#pragma once
// One process-wide logging set-up. Records go to standard error; the filter
// comes from PELLOR_LOG ("warn", "info,pellor_calendar::reminders::scheduler=debug"),
// colouring from PELLOR_LOG_STYLE (auto, always, never). Default: errors only.
//
// A logger of our own rather than a logging library: the popup maps every
// shared library on each bar click, and records are rare, so a few hundred
// lines over fmt cost less than a library's code resident all day.
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace pellor {

inline constexpr const char* kLogFilterVariable = "PELLOR_LOG";
inline constexpr const char* kLogStyleVariable = "PELLOR_LOG_STYLE";

enum class LogLevel { trace, debug, info, warn, error, critical, off };

// "warning" for warn, as records spell it.
std::string_view log_level_name(LogLevel level);
// Also takes "warn" and "err"; nothing for an unknown word.
std::optional<LogLevel> parse_log_level(std::string_view word);

// A filter in the usual directive syntax: a global level and target=level
// pairs, separated by commas. A target names a module path and everything
// under it ("pellor_calendar::sync" covers "pellor_calendar::sync::http");
// the longest match wins, then the global level. Unknown directives are
// ignored rather than silencing everything.
class LogFilter {
public:
    static LogFilter parse(std::string_view text);
    LogLevel level_for(std::string_view target) const;

private:
    LogLevel global_ = LogLevel::error;
    std::vector<std::pair<std::string, LogLevel>> targets_;
};

// "[2026-12-17T09:30:00.123456Z warning pellor_calendar::sync] text", the
// level in its colour when `colour` is set.
std::string format_log_record(const timespec& when, LogLevel level, std::string_view target, std::string_view message,
                              bool colour);

class Logger {
public:
    // Takes records instead of standard error (tests).
    using Sink = std::function<void(LogLevel, std::string_view message)>;

    Logger(std::string target, LogLevel level) : target_(std::move(target)), level_(level) {}
    const std::string& name() const { return target_; }
    LogLevel level() const { return level_.load(std::memory_order_relaxed); }
    void set_level(LogLevel level) { level_.store(level, std::memory_order_relaxed); }
    bool should_log(LogLevel level) const { return level != LogLevel::off && level >= this->level(); }
    // The previous sink comes back so that it can be restored.
    Sink set_sink(Sink sink);

    template <class... Args>
    void log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
        if (should_log(level)) write(level, fmt::vformat(format, fmt::make_format_args(args...)));
    }
    template <class... Args>
    void trace(fmt::format_string<Args...> format, Args&&... args) {
        log(LogLevel::trace, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) {
        log(LogLevel::debug, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) {
        log(LogLevel::info, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args) {
        log(LogLevel::warn, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) {
        log(LogLevel::error, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void critical(fmt::format_string<Args...> format, Args&&... args) {
        log(LogLevel::critical, format, std::forward<Args>(args)...);
    }

private:
    void write(LogLevel level, const std::string& message);

    std::string target_;
    std::atomic<LogLevel> level_;
    std::mutex sink_mutex_;
    Sink sink_;
};

// Installs the logger; a second call is a programming error and aborts.
void init_logging();
// The logger for a target such as "pellor_calendar::reminders::scheduler".
// The sync module carries its own copy of this file; it reads the same
// variables, so its records are filtered and laid out alike.
std::shared_ptr<Logger> logger_for(const std::string& target);

}  // namespace pellor
