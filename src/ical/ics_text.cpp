/*
 * Converts values to and from iCalendar TEXT and breaks finished content lines into segments. The
 * append functions add to the caller's buffer and keep no state between calls. Escaping has to
 * come before folding: the fold counts bytes as they will be written, and the escaper would turn a
 * fold's CR LF into a literal \n.
 */
#include "ical/ics_text.hpp"

namespace pellor::ical {

namespace {

constexpr size_t kFirstSegment = 75;
// The space that opens a continuation line takes one of its 75 bytes.
constexpr size_t kLaterSegment = 74;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

namespace {
bool is_control(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
}
}  // namespace

void append_escaped_text(std::string& out, std::string_view value) {
    // Plain runs are copied whole; most text has no character to escape.
    size_t start = 0;
    for (size_t i = 0; i < value.size(); i++) {
        char c = value[i];
        if (c != '\\' && c != ',' && c != ';' && !is_control(c)) continue;
        out.append(value.data() + start, i - start);
        // The next run starts past this character, so a control character that no branch below
        // writes is dropped.
        start = i + 1;
        if (c == '\r') {
            if (i + 1 < value.size() && value[i + 1] == '\n') continue;  // the LF writes the break
            c = '\n';
        }
        if (c == '\n') {
            out += "\\n";
        } else if (!is_control(c)) {
            out += '\\';
            out += c;
        }
    }
    out.append(value.data() + start, value.size() - start);
}

void append_without_controls(std::string& out, std::string_view value) {
    size_t start = 0;
    for (size_t i = 0; i < value.size(); i++) {
        if (!is_control(value[i])) continue;
        out.append(value.data() + start, i - start);
        start = i + 1;
    }
    out.append(value.data() + start, value.size() - start);
}

std::string escape_text(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    append_escaped_text(out, value);
    return out;
}

std::string unescape_text(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (;;) {
        size_t slash = value.find('\\');
        // A backslash at the very end has no partner and is kept, which also keeps the read of
        // slash + 1 in range.
        if (slash == std::string_view::npos || slash + 1 == value.size()) {
            out.append(value);
            return out;
        }
        out.append(value.substr(0, slash));
        char next = value[slash + 1];
        switch (next) {
            case '\\':
            case ',':
            case ';': out += next; break;
            case 'n':
            case 'N': out += '\n'; break;
            default:
                out += '\\';
                out += next;
        }
        // Both characters go together, so the second backslash of \\n cannot start a line feed.
        value.remove_prefix(slash + 2);
    }
}

void append_folded_line(std::string& out, std::string_view line) {
    size_t limit = kFirstSegment;
    while (line.size() > limit) {
        // With a two-byte character at offsets 74 and 75, the cut moves from 75 to 74.
        size_t cut = limit;
        // Step back to the first byte of the character the limit falls in.
        // Text that is not UTF-8 at all could step back to nothing; then the
        // limit itself is the cut.
        while (cut > 0 && is_continuation_byte(line[cut])) cut--;
        // A cut of zero would remove nothing and loop forever.
        if (cut == 0) cut = limit;
        out.append(line.substr(0, cut));
        out += "\r\n ";
        line.remove_prefix(cut);
        limit = kLaterSegment;
    }
    out.append(line);
    out += "\r\n";
}

}  // namespace pellor::ical
