// Every input a fuzzer turned up (and every seed it starts from) runs again
// through the same target body, here without libFuzzer or sanitizers: a
// failed property aborts the test with the check's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "fuzz_targets.hpp"
#include "temp_dir.hpp"
#include "ui/gtk/placement.hpp"

namespace fs = std::filesystem;

namespace {

using TargetFn = int (*)(const uint8_t*, size_t);

struct FuzzTarget {
    const char* name;
    TargetFn run;
    // Further directories of inputs beyond tests/data/fuzz/<name> and the seeds.
    std::vector<const char*> extra_dirs;
};

void PrintTo(const FuzzTarget& target, std::ostream* os) { *os << target.name; }

std::vector<fs::path> inputs_of(const FuzzTarget& target) {
    std::vector<fs::path> dirs{fs::path(PELLOR_TEST_DATA_DIR) / "fuzz" / target.name,
                               fs::path(PELLOR_FUZZ_SEED_DIR) / target.name};
    for (const char* d : target.extra_dirs) dirs.push_back(fs::path(PELLOR_TEST_DATA_DIR) / d);
    std::vector<fs::path> files;
    for (const auto& dir : dirs) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzRegression : public testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzRegression, EveryKeptInputPasses) {
    const FuzzTarget& target = GetParam();
    auto files = inputs_of(target);
    // Each target has at least its seeds.
    ASSERT_FALSE(files.empty()) << target.name;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::string bytes = pellor::test::read_text(file);
        EXPECT_EQ(target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}

using namespace pellor::fuzz;

INSTANTIATE_TEST_SUITE_P(
    Targets, FuzzRegression,
    testing::Values(FuzzTarget{"fuzz_ics_document", fuzz_ics_document, {"ical", "ical/regress"}},
                    FuzzTarget{"fuzz_ics_values", fuzz_ics_values, {}},
                    FuzzTarget{"fuzz_instance_request", fuzz_instance_request, {}},
                    FuzzTarget{"fuzz_recurrence_json", fuzz_recurrence_json, {}},
                    FuzzTarget{"fuzz_config_toml", fuzz_config_toml, {}},
                    FuzzTarget{"fuzz_hyprctl", fuzz_hyprctl, {}},
                    FuzzTarget{"fuzz_events_switch", fuzz_events_switch, {}}),
    [](const testing::TestParamInfo<FuzzTarget>& info) { return std::string(info.param.name); });

// What the findings above were about, stated directly.

TEST(FuzzFindings, ConfigLettersWhereWhiteSpaceMayStand) {
    pellor::test::TempDir dir;
    pellor::AppPaths paths = pellor::test::temp_paths(dir);
    // A line-ending backslash in a multi-line string skips the white space
    // that follows; the first letter after it is text.
    pellor::test::write_text(paths.config_file, "[editor]\ncommand = \"\"\"\\\n   \u00e9dit\"\"\"\n");
    auto config = pellor::load_config(paths);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_EQ(config->editor.command, "\u00e9dit");
    // Where a key belongs, a letter outside ASCII is an error, not space.
    for (const char* text : {"\u00de = 1\n", "a = 1\n  \u00e9 = 2\n", "[calendar]\n\ufb90x = 1\n"}) {
        pellor::test::write_text(paths.config_file, text);
        auto bad = pellor::load_config(paths);
        ASSERT_FALSE(bad.has_value()) << text;
        EXPECT_NE(bad.error().display().find("saw"), std::string::npos) << bad.error().display();
    }
}

TEST(FuzzFindings, MonitorTableOutside32BitCoordinates) {
    using nlohmann::json;
    struct Case {
        const char* monitors;
        pellor::Point point;
        std::optional<pellor::MonitorArea> expected;
    };
    const Case cases[] = {
        // Rectangles reaching past 32 bits are skipped; the next one counts.
        {R"([{"x":2147483000,"y":0,"width":1920,"height":1080},{"x":0,"y":0,"width":4000,"height":1080}])",
         {2147483600, 10}, std::nullopt},
        {R"([{"x":-2147483648,"y":0,"width":4294967295,"height":1080},{"x":0,"y":0,"width":1920,"height":1080}])",
         {10, 10}, pellor::MonitorArea{0, 0, 1920, 1080, 0}},
        {R"([{"x":9223372036854775807,"y":0,"width":1,"height":1},{"x":0,"y":0,"width":1920,"height":1080}])",
         {10, 10}, pellor::MonitorArea{0, 0, 1920, 1080, 0}},
        {R"([{"x":0,"y":2147483000,"width":1920,"height":1080}])", {10, 2147483100}, std::nullopt},
        // A reservation below zero or past the monitor's height counts as none.
        {R"([{"x":0,"y":0,"width":1920,"height":1080,"reserved":[0,-30,0,0]}])", {10, 10},
         pellor::MonitorArea{0, 0, 1920, 1080, 0}},
        {R"([{"x":0,"y":0,"width":1920,"height":1080,"reserved":[0,1081,0,0]}])", {10, 10},
         pellor::MonitorArea{0, 0, 1920, 1080, 0}},
        {R"([{"x":0,"y":0,"width":1920,"height":1080,"reserved":[0,1080,0,0]}])", {10, 10},
         pellor::MonitorArea{0, 0, 1920, 1080, 1080}},
        {R"([{"x":-2147483648,"y":0,"width":2147483647,"height":1080,"reserved":[0,30]}])", {-5, 10},
         pellor::MonitorArea{INT32_MIN, 0, INT32_MAX, 1080, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.monitors);
        EXPECT_EQ(pellor::monitor_containing(json::parse(c.monitors), c.point), c.expected);
    }
}

}  // namespace
