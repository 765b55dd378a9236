// Single values: date-times, triggers, TEXT escaping and line folding.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ical/ics_text.hpp"
#include "ical/import.hpp"
#include "text.hpp"

using namespace pellor;

namespace {

// Unlike assert, this still fires under NDEBUG; libFuzzer takes the abort as a crash and keeps the
// input.
void check(bool ok) {
    if (!ok) std::abort();
}

// Folding splits only between characters and unfolding restores the line.
void check_folding(std::string_view line) {
    std::string out;
    ical::append_folded_line(out, line);
    std::string joined;
    size_t pos = 0;
    bool first = true;
    while (pos < out.size()) {
        size_t end = out.find("\r\n", pos);
        check(end != std::string::npos);
        std::string_view phys(out.data() + pos, end - pos);
        // The limit counts bytes, with a continuation's leading space but without the CRLF.
        check(phys.size() <= 75);
        if (!first) {
            // The space marks a continuation and is not part of the text, so exactly one is
            // dropped before joining.
            check(!phys.empty() && phys[0] == ' ');
            phys.remove_prefix(1);
        }
        joined += phys;
        first = false;
        pos = end + 2;
    }
    check(joined == line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto t = parse_ics_datetime(text)) {
        // Every accepted instant stays in the range the store can write and
        // read back.
        auto again = parse_timestamp(format_timestamp(*t));
        // An instant that formats to text the parser refuses fails here too, not just one that
        // comes back different.
        check(again && *again == *t);
    }
    (void)parse_trigger_minutes(text);

    check(ical::unescape_text(ical::escape_text(text)) == text);
    // check_folding takes each CRLF for a fold, so a text holding its own could not be joined back
    // to the same bytes.
    if (text.find("\r\n") == std::string_view::npos) check_folding(text);
    // Cutting a two-byte character at the limit would leave half on each line, both invalid UTF-8.
    // Input that is invalid already could not show this. The leading space may stay, being valid
    // by itself.
    if (valid_utf8(text)) {
        std::string out;
        ical::append_folded_line(out, text);
        size_t pos = 0;
        while (pos < out.size()) {
            size_t end = out.find("\r\n", pos);
            std::string_view phys(out.data() + pos, end - pos);
            check(valid_utf8(phys));
            pos = end + 2;
        }
    }
    return 0;
}
