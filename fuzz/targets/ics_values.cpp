// Single values: date-times, triggers, TEXT escaping and line folding.
#include <cstdint>
#include <string>
#include <string_view>

#include "ical/ics_text.hpp"
#include "ical/import.hpp"
#include "support/text.hpp"

#include "fuzz_targets.hpp"

namespace pellor::fuzz {

namespace {

// Folding splits only between characters and unfolding restores the line.
void check_folding(std::string_view line) {
    std::string out;
    ical::append_folded_line(out, line);
    std::string joined;
    size_t pos = 0;
    bool first = true;
    while (pos < out.size()) {
        size_t end = out.find("\r\n", pos);
        PELLOR_FUZZ_CHECK(end != std::string::npos);
        std::string_view phys(out.data() + pos, end - pos);
        PELLOR_FUZZ_CHECK(phys.size() <= 75);
        if (!first) {
            PELLOR_FUZZ_CHECK(!phys.empty() && phys[0] == ' ');
            phys.remove_prefix(1);
        }
        joined += phys;
        first = false;
        pos = end + 2;
    }
    PELLOR_FUZZ_CHECK(joined == line);
}

// What escaping keeps of a text: line breaks of every form as LF, no other
// control character but tab.
std::string writable_text(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') continue;
            out += '\n';
        } else if (c == '\n' || c == '\t' || (u >= 0x20 && u != 0x7F)) {
            out += c;
        }
    }
    return out;
}

}  // namespace

int fuzz_ics_values(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto t = parse_ics_datetime(text)) {
        // Every accepted instant stays in the range the store can write and
        // read back.
        auto again = parse_timestamp(format_timestamp(*t));
        PELLOR_FUZZ_CHECK(again && *again == *t);
    }
    (void)parse_trigger_minutes(text);

    PELLOR_FUZZ_CHECK(ical::unescape_text(ical::escape_text(text)) == writable_text(text));
    if (text.find("\r\n") == std::string_view::npos) check_folding(text);
    if (valid_utf8(text)) {
        std::string out;
        ical::append_folded_line(out, text);
        size_t pos = 0;
        while (pos < out.size()) {
            size_t end = out.find("\r\n", pos);
            std::string_view phys(out.data() + pos, end - pos);
            PELLOR_FUZZ_CHECK(valid_utf8(phys));
            pos = end + 2;
        }
    }
    return 0;
}

}  // namespace pellor::fuzz
