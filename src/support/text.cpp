/*
 * Stateless helpers that check, trim, split, parse, quote and compare text byte by byte. White
 * space comes in two kinds: an ASCII set, and a Unicode set recognised from its UTF-8 bytes. The
 * Unicode functions step over whole characters by their lead byte and tolerate malformed input,
 * since validation is a separate call. Trimming and the ASCII split return views into the caller's
 * text, which must outlive them; the Unicode split returns copies.
 */
#include "support/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace pellor {

// Decodes each sequence and then checks its value. E2 82 AC has n = 2 and builds 0x2, 0x82,
// 0x20AC, which is accepted, and i moves on by 3.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            i++;
            continue;
        }
        size_t n;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return false;
        // i + n is the index of the last byte needed, so a sequence cut off by the end of the text
        // is refused before it is read.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; k++) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses values written longer than necessary (C0 80 decodes to 0), values past U+10FFFF,
        // and surrogates (ED A0 80 is U+D800).
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    const char* ws = " \t\n\r\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

namespace {
// Length in bytes of the Unicode white-space character at s[i], or 0.
size_t unicode_space_at(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // Reads past the end give 0, which matches none of the patterns, so a truncated character is
    // not taken for a space.
    auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    // U+0085 and U+00A0.
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && at(1) == 0x80) {
        unsigned char d = at(2);
        // U+2000 to U+200A, U+2028, U+2029 and U+202F. The zero-width space U+200B, ending in 8B,
        // is not matched.
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Never 0, so callers always advance; a stray continuation byte counts as one character. The
// result can reach past the end of truncated text.
size_t char_len(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}
}  // namespace

std::vector<std::string> split_unicode_whitespace(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    size_t i = 0;
    while (i < s.size()) {
        if (size_t n = unicode_space_at(s, i)) {
            if (!cur.empty()) out.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it is emptied before the next word
            // is built.
            cur.clear();
            i += n;
            continue;
        }
        size_t n = char_len(static_cast<unsigned char>(s[i]));
        // substr clamps n to the bytes left, so a truncated last character is kept as it is.
        cur.append(s.substr(i, n));
        i += n;
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// Works forward because a space is recognised from its lead byte. For " a b " b is 1, last_end
// becomes 2 and then 4, and the result is "a b". Text of spaces alone leaves last_end at b and
// yields an empty view.
std::string_view trim_unicode(std::string_view s) {
    size_t b = 0;
    while (b < s.size()) {
        size_t n = unicode_space_at(s, b);
        if (!n) break;
        b += n;
    }
    size_t e = s.size();
    // Walk forward to find the end of the last non-space character.
    size_t last_end = b;
    size_t i = b;
    while (i < e) {
        if (size_t n = unicode_space_at(s, i)) {
            i += n;
            continue;
        }
        i += char_len(static_cast<unsigned char>(s[i]));
        last_end = i;
    }
    return s.substr(b, last_end - b);
}

std::vector<std::string_view> split_ascii_whitespace(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (i < s.size()) {
        while (i < s.size() && is_ws(s[i])) i++;
        size_t b = i;
        while (i < s.size() && !is_ws(s[i])) i++;
        // After trailing white space nothing follows, so i equals b and no empty word is added.
        if (i > b) out.push_back(s.substr(b, i - b));
    }
    return out;
}

// Takes an optional sign and decimal digits, nothing else, not even spaces. On failure `out` is
// left untouched.
bool parse_i32(std::string_view s, int& out) {
    if (s.empty()) return false;
    bool neg = false;
    size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        // One more than the largest int is let through here because "-2147483648" needs it; the
        // range check after the sign refuses it for positive numbers. Stopping early also keeps v
        // from overflowing on long input.
        if (v > 2147483648LL) return false;
    }
    if (neg) v = -v;
    if (v > 2147483647LL || v < -2147483648LL) return false;
    out = static_cast<int>(v);
    return true;
}

std::string quote_escaped(std::string_view s, bool escape_delete) {
    std::string out = "\"";
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || (escape_delete && c == 0x7f)) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits alone, as all_digits checks, and a value that fits an int, which up to nine
// digits do. Empty text gives 0.
int digits_value(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Folds ASCII letters alone; other bytes must be identical, so accented letters differing in case
// compare unequal.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

}  // namespace pellor
