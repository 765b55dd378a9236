#include "ical/ics_text.hpp"

namespace pellor::ical {

namespace {

constexpr size_t kFirstSegment = 75;
constexpr size_t kLaterSegment = 74;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void append_escaped_text(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case ',': out += "\\,"; break;
            case ';': out += "\\;"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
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
    for (size_t i = 0; i < value.size(); i++) {
        char c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        char next = value[i + 1];
        switch (next) {
            case '\\':
            case ',':
            case ';': out += next; break;
            case 'n':
            case 'N': out += '\n'; break;
            default:
                out += c;
                out += next;
        }
        i++;
    }
    return out;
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
