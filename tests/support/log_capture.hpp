#pragma once
// The log records of one target as "level message" lines, at every level,
// instead of on standard error.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "support/logging.hpp"

namespace pellor::test {

class TargetLog {
public:
    explicit TargetLog(const std::string& target)
        : logger_(logger_for(target)), saved_(logger_->sinks()), level_(logger_->level()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        sink->set_pattern("%l %v");
        logger_->sinks() = {sink};
        logger_->set_level(spdlog::level::trace);
    }
    ~TargetLog() {
        logger_->sinks() = saved_;
        logger_->set_level(level_);
    }
    TargetLog(const TargetLog&) = delete;
    TargetLog& operator=(const TargetLog&) = delete;
    std::string text() const { return out_.str(); }
    void clear() { out_.str(""); }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::logger> logger_;
    std::vector<spdlog::sink_ptr> saved_;
    spdlog::level::level_enum level_;
};

}  // namespace pellor::test
