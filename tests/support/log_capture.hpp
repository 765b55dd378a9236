#pragma once
// The log records of one target as "level message" lines, at every level,
// instead of on standard error.
#include <memory>
#include <mutex>
#include <string>

#include "support/logging.hpp"

namespace pellor::test {

class TargetLog {
public:
    // `all_levels` false keeps the level the environment gave the target.
    explicit TargetLog(const std::string& target, bool all_levels = true)
        : logger_(logger_for(target)), level_(logger_->level()) {
        saved_ = logger_->set_sink([this](LogLevel level, std::string_view message) {
            std::lock_guard lock(mutex_);
            text_.append(log_level_name(level)).append(1, ' ').append(message).append(1, '\n');
        });
        if (all_levels) logger_->set_level(LogLevel::trace);
    }
    ~TargetLog() {
        logger_->set_sink(std::move(saved_));
        logger_->set_level(level_);
    }
    TargetLog(const TargetLog&) = delete;
    TargetLog& operator=(const TargetLog&) = delete;
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        text_.clear();
    }

private:
    std::shared_ptr<Logger> logger_;
    LogLevel level_;
    Logger::Sink saved_;
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace pellor::test
