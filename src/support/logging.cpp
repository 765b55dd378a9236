/*
 * Turns formatted messages into stamped lines on standard error, or hands them to a logger's sink
 * when one is set. The environment is read on the first use of the settings and cached in one
 * registry, which also keeps one logger per target. A target's level is picked from the filter
 * when its logger is created, so writing a record needs the registry just for the colour flag and
 * the write lock. Either init_logging or logger_for may come first, since both load the settings
 * on demand.
 */
#include "support/logging.hpp"

#include "support/text.hpp"
#include "support/unique_fd.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace pellor {

namespace {

// Indexed by the numeric value of LogLevel, as is the colour table below, so both must keep the
// enum's order and length.
constexpr std::string_view kLevelNames[] = {"trace", "debug", "info", "warning", "error", "critical", "off"};
// The colours terminals have long shown for these levels.
constexpr std::string_view kLevelColours[] = {"\033[37m",        "\033[36m",        "\033[32m", "\033[33m\033[1m",
                                              "\033[31m\033[1m", "\033[1m\033[41m", ""};
constexpr std::string_view kColourEnd = "\033[m";

// Matches whole path segments: "a::sync" covers "a::sync" and "a::sync::http" but not "a::syncer",
// where the two characters after the prefix are "er".
bool covers(std::string_view module, std::string_view target) {
    if (target.size() < module.size() || target.substr(0, module.size()) != module) return false;
    return target.size() == module.size() || target.substr(module.size(), 2) == "::";
}

// An explicit "always" or "never" wins even when standard error is not a terminal. Other values,
// "auto" among them, fall through to the terminal checks.
bool colour_from_env() {
    const char* style = std::getenv(kLogStyleVariable);
    if (style && std::strcmp(style, "always") == 0) return true;
    if (style && std::strcmp(style, "never") == 0) return false;
    if (!::isatty(STDERR_FILENO)) return false;
    if (const char* c = std::getenv("COLORTERM"); c && *c) return true;
    const char* term = std::getenv("TERM");
    return term && *term && std::strcmp(term, "dumb") != 0;
}

// Read once per copy of this file, on first use: the variables are the
// configuration, so the sync module's copy sees what the executable's saw.
struct Registry {
    // Guards filter, colour, loggers and installed. Writing has its own mutex, so a slow standard
    // error does not hold up logger lookups.
    std::mutex mutex;
    std::optional<LogFilter> filter;
    bool colour = false;
    std::map<std::string, std::shared_ptr<Logger>, std::less<>> loggers;
    bool installed = false;
    // Whole records are written at once, and one at a time, so that lines
    // from two threads never interleave.
    std::mutex write_mutex;

    // Call with mutex held. An empty filter means the environment has not been read yet, and
    // colour has no meaning until this has run once.
    const LogFilter& settings() {
        if (!filter) {
            const char* text = std::getenv(kLogFilterVariable);
            filter = LogFilter::parse(text ? text : "");
            colour = colour_from_env();
        }
        return *filter;
    }
};

Registry& registry() {
    // Never destroyed: threads may still log while the process exits.
    static auto* r = new Registry;
    return *r;
}

}  // namespace

std::string_view log_level_name(LogLevel level) { return kLevelNames[static_cast<size_t>(level)]; }

// The match is case-sensitive. The index of a name in the table is its enum value, so "info" at
// index 2 becomes LogLevel::info.
std::optional<LogLevel> parse_log_level(std::string_view word) {
    if (word == "warn") return LogLevel::warn;
    if (word == "err") return LogLevel::error;
    for (size_t i = 0; i < std::size(kLevelNames); i++)
        if (word == kLevelNames[i]) return static_cast<LogLevel>(i);
    return std::nullopt;
}

// For "info,a::b=debug" the first item has no '=' and sets the global level; the second adds the
// pair (a::b, debug). Empty items parse to no level and are skipped, and a later global level
// overrides an earlier one.
LogFilter LogFilter::parse(std::string_view text) {
    LogFilter f;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view item = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_log_level(item)) f.global_ = *level;
            continue;
        }
        std::string_view target = trim(item.substr(0, eq));
        auto level = parse_log_level(trim(item.substr(eq + 1)));
        if (target.empty() || !level) continue;
        // A later directive for the same target replaces the earlier one.
        auto same =
            std::find_if(f.targets_.begin(), f.targets_.end(), [&](const auto& t) { return t.first == target; });
        if (same != f.targets_.end())
            same->second = *level;
        else
            f.targets_.emplace_back(std::string(target), *level);
    }
    return f;
}

// Two different targets of equal length cannot both cover the same name, and parse keeps targets
// unique, so there are no ties to settle.
LogLevel LogFilter::level_for(std::string_view target) const {
    const std::pair<std::string, LogLevel>* best = nullptr;
    for (const auto& t : targets_)
        if (covers(t.first, target) && (!best || t.first.size() > best->first.size())) best = &t;
    return best ? best->second : global_;
}

std::string format_log_record(const timespec& when, LogLevel level, std::string_view target, std::string_view message,
                              bool colour) {
    std::tm utc{};
    ::gmtime_r(&when.tv_sec, &utc);
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long>(when.tv_nsec / 1000));
    std::string line;
    // 64 covers the fixed part: a 27-character stamp, 6 of punctuation, up to 8 for the level name
    // and 12 for the colour codes.
    line.reserve(64 + target.size() + message.size());
    line.append(1, '[').append(stamp).append(1, ' ');
    if (colour) line.append(kLevelColours[static_cast<size_t>(level)]);
    line.append(log_level_name(level));
    if (colour) line.append(kColourEnd);
    line.append(1, ' ').append(target).append("] ").append(message).append(1, '\n');
    return line;
}

Logger::Sink Logger::set_sink(Sink sink) {
    std::lock_guard lock(sink_mutex_);
    return std::exchange(sink_, std::move(sink));
}

// The level was already checked in log().
void Logger::write(LogLevel level, const std::string& message) {
    {
        std::lock_guard lock(sink_mutex_);
        if (sink_) {
            // Runs with sink_mutex_ held, so a sink must not log to this same logger or call
            // set_sink on it: the mutex is not recursive.
            sink_(level, message);
            return;
        }
    }
    Registry& r = registry();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    bool colour;
    {
        std::lock_guard lock(r.mutex);
        (void)r.settings();
        // Copied out so that the registry lock is released before the write lock is taken; the two
        // are not held together.
        colour = r.colour;
    }
    std::string line = format_log_record(now, level, target_, message, colour);
    std::lock_guard lock(r.write_mutex);
    (void)write_all(STDERR_FILENO, line.data(), line.size());  // nowhere left to tell of a failure
}

void init_logging() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.installed) {
        std::fputs("pellor-calendar: logger initialised twice\n", stderr);
        std::abort();
    }
    r.installed = true;
    (void)r.settings();
}

std::shared_ptr<Logger> logger_for(const std::string& target) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
    // The level is fixed here from the filter. Later calls for the target return this same object,
    // so a set_level on it is seen by every holder.
    auto logger = std::make_shared<Logger>(target, r.settings().level_for(target));
    r.loggers.emplace(target, logger);
    return logger;
}

}  // namespace pellor
