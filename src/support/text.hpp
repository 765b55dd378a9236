#pragma once
// Small text helpers shared across subsystems.
#include <string>
#include <string_view>
#include <vector>

namespace pellor {

bool valid_utf8(std::string_view s);
// Equal but for the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);
// ASCII white space at both ends.
std::string_view trim(std::string_view s);
// Unicode white space at both ends (UTF-8 aware).
std::string_view trim_unicode(std::string_view s);
// Pieces between runs of Unicode white space; empty pieces dropped.
std::vector<std::string> split_unicode_whitespace(std::string_view s);
// Pieces between runs of ASCII white space; empty pieces dropped.
std::vector<std::string_view> split_ascii_whitespace(std::string_view s);
// A double-quoted string with the escapes JSON and TOML basic strings share
// (\" \\ \b \t \n \f \r, other control characters as \u00xx); TOML also
// wants DEL escaped. Everything else, UTF-8 included, is kept as it is.
std::string quote_escaped(std::string_view s, bool escape_delete = false);

// Signed 32-bit decimal: optional sign, digits only, no overflow.
bool parse_i32(std::string_view s, int& out);

// True for a non-empty run of ASCII digits only.
bool all_digits(std::string_view s);
// The value of a run that all_digits accepts and that fits an int (the
// fixed-width fields of date and time texts).
int digits_value(std::string_view s);

}  // namespace pellor
