#pragma once
// Text rules of iCalendar content lines: TEXT escaping in both directions
// and line folding.
#include <string>
#include <string_view>

namespace pellor::ical {

// Backslash, comma, semicolon and line feed escaped, in that order. A line
// break written CR LF or as a bare CR is a line feed too; every other
// control character except tab is dropped, as no content line may carry one.
void append_escaped_text(std::string& out, std::string_view value);
std::string escape_text(std::string_view value);

// The value with control characters other than tab dropped.
void append_without_controls(std::string& out, std::string_view value);

// Decodes \\ \, \; \n \N. Any other backslash sequence is kept as written,
// so text from a sloppy writer survives unchanged.
std::string unescape_text(std::string_view value);

// Appends one content line followed by CR LF, folded so that the first
// segment holds at most 75 bytes and every further one at most 74 (plus
// the leading space), never cutting a UTF-8 character.
void append_folded_line(std::string& out, std::string_view line);

}  // namespace pellor::ical
