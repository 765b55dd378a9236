#pragma once
// Recurrence data kept from imported events. Never expanded into occurrences.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellor {

struct Recurrence {
    std::optional<std::string> rrule;
    std::vector<std::string> raw_properties;  // "EXDATE:...", "RDATE:..."

    bool is_empty() const { return !rrule && raw_properties.empty(); }
    bool operator==(const Recurrence&) const = default;
};

// Compact JSON: {"rrule":...,"raw_properties":[...]} with minimal escaping.
std::string recurrence_to_json(const Recurrence& r);
// Object (members in any order, unknown ones skipped, none twice) or the
// two-element array form; nullopt when the text does not parse.
std::optional<Recurrence> recurrence_from_json(std::string_view text);
// The same, always through a JSON document: the reader above takes this
// program's own compact form without one, and must agree with this.
std::optional<Recurrence> recurrence_from_json_document(std::string_view text);

// JSON string literal with RFC 8259 escaping; non-ASCII left as UTF-8.
std::string json_quote(std::string_view s);

}  // namespace pellor
