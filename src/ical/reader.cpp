#include "ical/reader.hpp"

#include <cstdint>
#include <cstring>

#include "support/text.hpp"

namespace pellor::ical {

namespace {

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper_copy(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper(c);
    return out;
}

std::string at_line(size_t line) { return "line " + std::to_string(line) + ": "; }

// Shortened for error messages, so a hostile line does not become a
// megabyte of terminal output.
std::string excerpt(std::string_view s) {
    constexpr size_t kMax = 60;
    if (s.size() <= kMax) return std::string(s);
    size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut--;
    return std::string(s.substr(0, cut)) + "...";
}

// Splits one unfolded line into `out`. Returns an error text or nothing.
std::optional<std::string> parse_content_line(std::string_view line, ContentLine& out, size_t max_params) {
    size_t i = 0;
    while (i < line.size() && is_name_char(line[i])) i++;
    if (i == 0) return "expected a property name, found \"" + excerpt(line) + "\"";
    out.name = upper_copy(line.substr(0, i));
    out.params.clear();
    while (i < line.size() && line[i] == ';') {
        if (out.params.size() == max_params)
            return "more than " + std::to_string(max_params) + " parameters in " + excerpt(out.name);
        i++;
        size_t name_start = i;
        while (i < line.size() && is_name_char(line[i])) i++;
        if (i == name_start) return "expected a parameter name in " + excerpt(out.name);
        Parameter p;
        p.name = upper_copy(line.substr(name_start, i - name_start));
        if (i < line.size() && line[i] == '=') {
            i++;
            // One or more values separated by commas, each plain or quoted.
            // A single quoted value is delivered without its quotes; a list
            // keeps its text as written.
            size_t value_start = i;
            size_t values = 0;
            bool quoted_single = false;
            for (;;) {
                values++;
                if (i < line.size() && line[i] == '"') {
                    const void* close = std::memchr(line.data() + i + 1, '"', line.size() - i - 1);
                    if (!close)
                        return "unterminated quoted value of parameter " + excerpt(p.name) + " in " +
                               excerpt(out.name);
                    size_t end = static_cast<size_t>(static_cast<const char*>(close) - line.data());
                    quoted_single = values == 1;
                    i = end + 1;
                } else {
                    quoted_single = false;
                    while (i < line.size() && line[i] != ';' && line[i] != ':' && line[i] != ',' && line[i] != '"')
                        i++;
                    if (i < line.size() && line[i] == '"')
                        return "misplaced quote in parameter " + excerpt(p.name) + " of " + excerpt(out.name);
                }
                if (i < line.size() && line[i] == ',') {
                    i++;
                    continue;
                }
                break;
            }
            std::string_view raw = line.substr(value_start, i - value_start);
            p.value = (values == 1 && quoted_single) ? raw.substr(1, raw.size() - 2) : raw;
        }
        out.params.push_back(std::move(p));
    }
    if (i >= line.size() || line[i] != ':') return "expected ':' after the name and parameters of " + excerpt(out.name);
    out.value = line.substr(i + 1);
    return std::nullopt;
}

// ASCII is checked a word at a time; only the rest goes through the full
// decoder.
bool valid_utf8_fast(std::string_view s) {
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) i++;
    return i == s.size() || valid_utf8(s.substr(i));
}

struct Open {
    std::string name;
    size_t line_number;
    size_t entries = 0;
    bool skippable = false;  // it, or a component it lies in, may be skipped
    bool broken = false;
};

// Components that only ever stand directly in a VCALENDAR: one beginning
// inside another of them means that one lost its END.
bool calendar_level(std::string_view name) {
    return name == "VEVENT" || name == "VTODO" || name == "VJOURNAL" || name == "VFREEBUSY" || name == "VTIMEZONE";
}

}  // namespace

const Parameter* ContentLine::param(std::string_view wanted) const {
    for (const auto& p : params)
        if (p.name == wanted) return &p;
    return nullptr;
}

std::optional<ReadError> read_document(std::string_view text, Handler& handler, const ReaderLimits& limits) {
    auto syntax = [](size_t line, std::string msg) {
        return ReadError{ReadError::Kind::Syntax, at_line(line) + std::move(msg)};
    };

    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    std::vector<Open> stack;
    // The outermost open component that may be skipped, or none.
    auto skip_root = [&]() -> std::optional<size_t> {
        for (size_t i = 0; i < stack.size(); i++)
            if (stack[i].skippable) return i;
        return std::nullopt;
    };
    auto close_top = [&](size_t last_line) {
        const Open& top = stack.back();
        handler.end_component(top.name, stack.size() - 1);
        if (top.broken) handler.broken_component(top.name, top.line_number, last_line);
        stack.pop_back();
    };
    // Ends the skippable component at `root` and all it holds, as broken.
    auto close_broken_from = [&](size_t root, size_t last_line) {
        stack[root].broken = true;
        while (stack.size() > root) close_top(last_line);
    };
    std::string logical;
    ContentLine cl;
    size_t pos = 0;
    size_t physical = 0;  // number of the last physical line read
    size_t content_lines = 0;
    bool saw_calendar = false;

    // The physical line starting at `from`, without its line end; advances
    // `from` past the line end.
    auto next_physical = [&](size_t& from) {
        const void* nl = std::memchr(text.data() + from, '\n', text.size() - from);
        size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
        std::string_view line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        from = nl ? end + 1 : text.size();
        physical++;
        return line;
    };

    while (pos < text.size()) {
        std::string_view first = next_physical(pos);
        size_t line_number = physical;
        if (first.size() > limits.max_line_bytes)
            return syntax(line_number, "content line longer than " + std::to_string(limits.max_line_bytes) + " bytes");
        logical.assign(first);
        for (;;) {
            // Empty lines before a continuation are dropped with the line
            // break, as old Mozilla calendars wrote "NAME\n\n :value". Empty
            // lines that lead nowhere are consumed here too, so long runs of
            // them are scanned once.
            size_t look = pos;
            size_t blanks = 0;
            while (look < text.size() && (text[look] == '\n' || (text[look] == '\r' && look + 1 < text.size() &&
                                                                 text[look + 1] == '\n'))) {
                look += text[look] == '\r' ? 2 : 1;
                blanks++;
            }
            pos = look;
            physical += blanks;
            if (pos >= text.size() || (text[pos] != ' ' && text[pos] != '\t')) break;
            std::string_view cont = next_physical(pos);
            cont.remove_prefix(1);
            if (logical.size() + cont.size() > limits.max_line_bytes)
                return syntax(line_number,
                              "content line longer than " + std::to_string(limits.max_line_bytes) + " bytes");
            logical.append(cont);
        }
        if (trim(logical).empty()) continue;
        if (!valid_utf8_fast(logical))
            return ReadError{ReadError::Kind::Utf8, at_line(line_number) + "stream did not contain valid UTF-8"};
        if (++content_lines > limits.max_lines)
            return syntax(line_number, "more than " + std::to_string(limits.max_lines) + " content lines");

        if (auto err = parse_content_line(logical, cl, limits.max_params)) {
            // Inside a component a malformed line is skipped, as other
            // readers do, so one sloppy line does not sink a whole calendar;
            // outside any component there is nothing to salvage.
            if (stack.empty()) return syntax(line_number, *err);
            if (++stack.back().entries > limits.max_entries_per_component)
                return syntax(line_number, excerpt(stack.back().name) + " has more than " +
                                               std::to_string(limits.max_entries_per_component) + " entries");
            continue;
        }
        cl.line_number = line_number;

        if (cl.name == "BEGIN" || cl.name == "END") {
            std::string comp = upper_copy(trim(cl.value));
            if (comp.empty()) return syntax(line_number, cl.name + " without a component name");
            if (cl.name == "BEGIN") {
                // Only an unknown (X-) component may hold such components.
                if (auto root = skip_root(); root && calendar_level(comp) && calendar_level(stack[*root].name))
                    close_broken_from(*root, line_number - 1);
                if (stack.empty() && comp != "VCALENDAR")
                    return syntax(line_number, "expected BEGIN:VCALENDAR, found BEGIN:" + excerpt(comp));
                if (!stack.empty() && ++stack.back().entries > limits.max_entries_per_component)
                    return syntax(line_number, excerpt(stack.back().name) + " has more than " +
                                                   std::to_string(limits.max_entries_per_component) + " entries");
                if (stack.size() >= limits.max_depth)
                    return syntax(line_number, "components nested more than " + std::to_string(limits.max_depth) +
                                                   " deep");
                saw_calendar = true;
                bool skippable = !stack.empty() && (stack.back().skippable || handler.may_skip(comp, stack.size()));
                stack.push_back(Open{comp, line_number, 0, skippable, false});
                handler.begin_component(stack.back().name, stack.size() - 1);
            } else {
                if (stack.empty()) return syntax(line_number, "END:" + excerpt(comp) + " without BEGIN");
                if (auto root = skip_root(); root && stack.back().name != comp) {
                    size_t match = stack.size();
                    while (match > 0 && stack[match - 1].name != comp) match--;
                    if (match == 0) {
                        // Names nothing open: a misspelt END of the innermost.
                        stack[*root].broken = true;
                        close_top(line_number);
                        continue;
                    }
                    if (match - 1 >= *root) {
                        // Ends a component inside the skipped one: those
                        // above it lost their ENDs.
                        stack[*root].broken = true;
                        while (stack.size() > match) close_top(line_number - 1);
                        close_top(line_number);
                        continue;
                    }
                    // Ends a component around the skipped one, which lost its END.
                    close_broken_from(*root, line_number - 1);
                }
                if (stack.back().name != comp)
                    return syntax(line_number, "END:" + excerpt(comp) + " does not match BEGIN:" +
                                                   excerpt(stack.back().name) + " at line " +
                                                   std::to_string(stack.back().line_number));
                close_top(line_number);
            }
            continue;
        }
        if (stack.empty()) return syntax(line_number, "property " + excerpt(cl.name) + " outside of a VCALENDAR");
        if (++stack.back().entries > limits.max_entries_per_component)
            return syntax(line_number, excerpt(stack.back().name) + " has more than " +
                                           std::to_string(limits.max_entries_per_component) + " entries");
        handler.property(cl, stack.size() - 1);
    }

    if (!stack.empty())
        return ReadError{ReadError::Kind::Syntax, "BEGIN:" + excerpt(stack.back().name) + " at line " +
                                                      std::to_string(stack.back().line_number) +
                                                      " has no END (the file may be truncated)"};
    if (!saw_calendar) return ReadError{ReadError::Kind::Syntax, "no VCALENDAR component found"};
    return std::nullopt;
}

}  // namespace pellor::ical
