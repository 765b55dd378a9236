/*
 * Pins down how a filter string yields a level for a target, the exact text of a formatted record,
 * and which calls on a named logger reach its output. The first two tests compare the results of
 * plain calls; the last attaches a capture to one logger's target and reads back what was written.
 */
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "support/logging.hpp"

namespace pellor {
namespace {

TEST(LogFilterTest, TargetsTakeTheLongestModulePathThatCoversThem) {
    struct Case {
        const char* filter;
        const char* target;
        LogLevel want;
    };
    // When nothing in the filter applies to a target its level is error; a bare word such as
    // "warn" applies to targets that no module entry covers.
    const Case cases[] = {
        {"", "pellor_calendar::sync::http", LogLevel::error},
        {"warn", "pellor_calendar::sync::http", LogLevel::warn},
        {"info,pellor_calendar::reminders::scheduler=debug", "pellor_calendar::reminders::scheduler", LogLevel::debug},
        {"info,pellor_calendar::reminders::scheduler=debug", "pellor_calendar::ui::app::AppModel", LogLevel::info},
        // A module covers what lies under it, not names that merely begin alike.
        {"pellor_calendar::sync=trace", "pellor_calendar::sync::http", LogLevel::trace},
        {"pellor_calendar::sync=trace", "pellor_calendar::syncer", LogLevel::error},
        {"pellor_calendar=off,pellor_calendar::sync=info", "pellor_calendar::sync::http", LogLevel::info},
        {"pellor_calendar=off,pellor_calendar::sync=info", "pellor_calendar::ui::file_watch", LogLevel::off},
        // Unknown words are ignored, not read as "off"; the last word for a target stands.
        {"loud, x=noisy , warning", "x", LogLevel::warn},
        {" x = err ,x=critical", "x", LogLevel::critical},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogFilter::parse(c.filter).level_for(c.target), c.want) << c.filter << " / " << c.target;
}

TEST(LogRecordTest, OneLineWithUtcMicrosecondsLevelAndTarget) {
    timespec when{1797500000, 123456789};  // 2026-12-17T09:33:20Z
    // The nanoseconds are cut, not rounded: 123456789 prints as .123456, where rounding would give
    // .123457. The braces in the message come out unchanged, so finished text is not formatted a
    // second time.
    EXPECT_EQ(format_log_record(when, LogLevel::warn, "pellor_calendar::sync", "cannot sync: {}", false),
              "[2026-12-17T09:33:20.123456Z warning pellor_calendar::sync] cannot sync: {}\n");
    EXPECT_EQ(format_log_record(when, LogLevel::error, "t", "m", true),
              "[2026-12-17T09:33:20.123456Z \033[31m\033[1merror\033[m t] m\n");
}

TEST(LoggerTest, RecordsBelowTheLevelAreNeitherFormattedNorWritten) {
    auto log = logger_for("pellor_calendar::tests::logging");
    EXPECT_EQ(log, logger_for("pellor_calendar::tests::logging"));
    test::TargetLog capture("pellor_calendar::tests::logging", /*all_levels=*/false);
    log->set_level(LogLevel::info);
    log->debug("hidden {}", 1);
    log->info("shown {} of {}", 2, "three");
    // Width four puts three blanks before the 7; the fourth blank in the expected text separates
    // the level from the message.
    log->error("{:>4}|", 7);
    EXPECT_EQ(capture.text(), "info shown 2 of three\nerror    7|\n");
}

}  // namespace
}  // namespace pellor
