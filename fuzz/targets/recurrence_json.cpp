// The recurrence column as stored text. Whatever reads must write back to
// JSON that reads as the same value, and writing that again changes nothing;
// the quick reading of the compact form must agree with the JSON parser.
#include <cstdint>
#include <string>
#include <string_view>

#include "calendar/recurrence.hpp"

#include "fuzz_targets.hpp"

namespace pellor::fuzz {

int fuzz_recurrence_json(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto recurrence = recurrence_from_json(text);
    PELLOR_FUZZ_CHECK(recurrence == recurrence_from_json_document(text));
    if (!recurrence) return 0;

    std::string written = recurrence_to_json(*recurrence);
    auto again = recurrence_from_json(written);
    PELLOR_FUZZ_CHECK(again.has_value());
    PELLOR_FUZZ_CHECK(*again == *recurrence);
    PELLOR_FUZZ_CHECK(recurrence_to_json(*again) == written);
    return 0;
}

}  // namespace pellor::fuzz
