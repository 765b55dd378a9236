// The two configuration layers and their merge. The input is the system
// file, a NUL byte, then the user's file; without a NUL it is the user's
// file alone. A configuration that loads must survive being saved: loading
// again over the same system file gives the same values.
#include <cstdint>
#include <string_view>
#include <system_error>

#include "config/config.hpp"
#include "config/paths.hpp"

#include "fuzz_targets.hpp"
#include "scratch_dir.hpp"

namespace pellor::fuzz {

int fuzz_config_toml(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    static const AppPaths paths = scratch_paths();

    std::error_code ec;
    fs::remove(paths.system_settings_file, ec);
    size_t nul = input.find('\0');
    std::string_view user = input;
    if (nul == std::string_view::npos) {
        fs::remove(paths.system_config_file, ec);
    } else {
        PELLOR_FUZZ_CHECK(write_file_atomic(paths.system_config_file, input.substr(0, nul), false).has_value());
        user = input.substr(nul + 1);
    }
    PELLOR_FUZZ_CHECK(write_file_atomic(paths.config_file, user, false).has_value());

    auto config = load_config(paths);
    if (!config) {
        PELLOR_FUZZ_CHECK(!config.error().display().empty());
        return 0;
    }
    PELLOR_FUZZ_CHECK(normalize_config(*config) == *config);

    auto saved = save_config(*config, paths);
    PELLOR_FUZZ_CHECK(saved.has_value());
    auto again = load_config(paths);
    PELLOR_FUZZ_CHECK(again.has_value());
    PELLOR_FUZZ_CHECK(*again == *config);
    return 0;
}

}  // namespace pellor::fuzz
