#pragma once
// A streaming reader of iCalendar (RFC 5545) documents.
//
// It unfolds lines, splits content lines into name, parameters and value,
// and checks the BEGIN/END structure, reporting each component and property
// to a handler as it goes. Values are delivered exactly as written (after
// unfolding); interpreting them is the caller's business. The reader works
// in one pass over the text with bounded nesting, so hostile input costs
// time and memory in proportion to its size at most.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellor::ical {

// Bounds on what a calendar may hold. Real calendars stay far below them;
// input beyond them is refused with a parse error instead of being
// processed for minutes.
struct ReaderLimits {
    size_t max_line_bytes = 8u << 20;              // one unfolded content line
    size_t max_lines = 2'000'000;                  // content lines in the document
    size_t max_entries_per_component = 100'000;    // properties plus sub-components
    size_t max_depth = 32;                         // nested components, VCALENDAR included
    size_t max_params = 1'000;                     // parameters of one content line
};

struct Parameter {
    std::string name;        // upper case
    std::string_view value;  // quotes removed; several values stay comma-separated
};

// Views stay valid only during the handler call that receives them.
struct ContentLine {
    size_t line_number = 0;  // first physical line, from 1
    std::string name;        // upper case
    std::vector<Parameter> params;
    std::string_view value;

    // The first parameter of that (upper-case) name.
    const Parameter* param(std::string_view name) const;
};

class Handler {
public:
    virtual ~Handler() = default;
    // depth 0 is a VCALENDAR; its children are at depth 1.
    virtual void begin_component(std::string_view name, size_t depth) = 0;
    virtual void property(const ContentLine& line, size_t depth) = 0;
    virtual void end_component(std::string_view name, size_t depth) = 0;
    // A component the caller does not take (a to-do in a reader of events)
    // may be broken without sinking the document: where its structure fails
    // (an END that names something else, or no END before the next
    // component of the calendar's own level) the reader ends it there,
    // calling end_component for what it closes, reports it through
    // broken_component and reads on.
    virtual bool may_skip(std::string_view /*name*/, size_t /*depth*/) { return false; }
    virtual void broken_component(std::string_view /*name*/, size_t /*first_line*/, size_t /*last_line*/) {}
};

struct ReadError {
    enum class Kind { Syntax, Utf8 };
    Kind kind = Kind::Syntax;
    std::string message;
};

// Reads the whole document. Several VCALENDAR blocks in a row are accepted;
// anything else outside a VCALENDAR, an END that does not match its BEGIN,
// or a component left open at the end is an error, unless it lies in a
// component the handler may skip. Names of properties,
// parameters and components are matched without regard to case. Line ends
// are LF or CR LF; a UTF-8 byte order mark at the start is skipped; each
// unfolded line must be valid UTF-8 (folding may split a character).
std::optional<ReadError> read_document(std::string_view text, Handler& handler, const ReaderLimits& limits = {});

}  // namespace pellor::ical
