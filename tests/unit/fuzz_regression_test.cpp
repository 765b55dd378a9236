// Every input a fuzzer turned up (and every seed it starts from) runs again
// through the same target body, here without libFuzzer or sanitizers: a
// failed property aborts the test with the check's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_targets.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using TargetFn = int (*)(const uint8_t*, size_t);

struct FuzzTarget {
    const char* name;
    TargetFn run;
    // Further directories of inputs beyond tests/data/fuzz/<name> and the seeds.
    std::vector<const char*> extra_dirs;
};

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

}  // namespace
