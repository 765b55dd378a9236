#include "ical/ics_text.hpp"

namespace pellor::ical {

namespace {

constexpr size_t kFirstSegment = 75;
constexpr size_t kLaterSegment = 74;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void append_escaped_text(std::string& out, std::string_view value) {
    // Plain runs are copied whole; most text has no character to escape.
    size_t start = 0;
    for (size_t i = 0; i < value.size(); i++) {
        char c = value[i];
        if (c != '\\' && c != ',' && c != ';' && c != '\n') continue;
        out.append(value.data() + start, i - start);
        out += '\\';
        out += c == '\n' ? 'n' : c;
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
        value.remove_prefix(slash + 2);
    }
}

void append_folded_line(std::string& out, std::string_view line) {
    size_t limit = kFirstSegment;
    while (line.size() > limit) {
        size_t cut = limit;
        // Step back to the first byte of the character the limit falls in.
        // Text that is not UTF-8 at all could step back to nothing; then the
        // limit itself is the cut.
        while (cut > 0 && is_continuation_byte(line[cut])) cut--;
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
