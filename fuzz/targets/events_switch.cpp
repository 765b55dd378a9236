// The events switch file with arbitrary contents: read through the real
// file path, the answer is the text's own, and never a guess on bad bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/paths.hpp"
#include "support/text.hpp"

#include "fuzz_targets.hpp"
#include "scratch_dir.hpp"

namespace pellor::fuzz {

int fuzz_events_switch(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    static const AppPaths paths = scratch_paths();
    PELLOR_FUZZ_CHECK(write_file_atomic(paths.events_enabled_file, text, /*durable=*/false).has_value());

    auto enabled = events_enabled(paths);
    if (!valid_utf8(text)) {
        PELLOR_FUZZ_CHECK(!enabled.has_value());
        return 0;
    }
    PELLOR_FUZZ_CHECK(enabled == parse_events_switch(text));
    if (enabled) {
        // Only the known words, with white space around them, say anything.
        std::string_view word = trim(text);
        PELLOR_FUZZ_CHECK(word == (*enabled ? "1" : "0") || word == (*enabled ? "on" : "off") ||
                          word == (*enabled ? "yes" : "no") || word == (*enabled ? "true" : "false"));
    }
    return 0;
}

}  // namespace pellor::fuzz
