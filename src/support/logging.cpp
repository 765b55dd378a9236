#include "support/logging.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <spdlog/cfg/helpers.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace pellor {

namespace {
std::mutex g_mutex;
bool g_installed = false;
spdlog::sink_ptr g_sink;
const char* kRootLogger = "pellor_calendar";
const char* kPattern = "[%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n] %v";

spdlog::color_mode style_from_env() {
    const char* v = std::getenv(kLogStyleVariable);
    if (v && std::strcmp(v, "always") == 0) return spdlog::color_mode::always;
    if (v && std::strcmp(v, "never") == 0) return spdlog::color_mode::never;
    return spdlog::color_mode::automatic;
}
}  // namespace

void init_logging() {
    std::lock_guard lock(g_mutex);
    if (g_installed) {
        std::fputs("pellor-calendar: logger initialised twice\n", stderr);
        std::abort();
    }
    g_installed = true;
    g_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(style_from_env());
    // Loggers take the registry's formatter when they are created.
    spdlog::set_formatter(
        std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc));
    spdlog::set_level(spdlog::level::err);
    // Registered so that code loaded later from a module, which carries its
    // own copy of this file but shares spdlog's registry, finds the sink.
    spdlog::register_logger(std::make_shared<spdlog::logger>(kRootLogger, g_sink));
    if (const char* filter = std::getenv(kLogFilterVariable); filter && *filter)
        spdlog::cfg::helpers::load_levels(filter);
}

std::shared_ptr<spdlog::logger> logger_for(const std::string& target) {
    std::lock_guard lock(g_mutex);
    if (auto existing = spdlog::get(target)) return existing;
    if (!g_sink) {
        if (auto root = spdlog::get(kRootLogger); root && !root->sinks().empty()) g_sink = root->sinks().front();
    }
    if (!g_sink) {
        // Used before init_logging (library code under test): a quiet logger.
        g_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::never);
        spdlog::set_formatter(
            std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc));
    }
    auto lg = std::make_shared<spdlog::logger>(target, g_sink);
    // initialize_logger applies the level configured for this name (or the global one).
    spdlog::initialize_logger(lg);
    return lg;
}

}  // namespace pellor
