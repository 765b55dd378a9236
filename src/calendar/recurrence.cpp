#include "calendar/recurrence.hpp"

#include "support/text.hpp"

#include <nlohmann/json.hpp>
#include <set>

namespace pellor {

std::string json_quote(std::string_view s) { return quote_escaped(s); }

std::string recurrence_to_json(const Recurrence& r) {
    std::string out = "{\"rrule\":";
    out += r.rrule ? json_quote(*r.rrule) : std::string("null");
    out += ",\"raw_properties\":[";
    for (size_t i = 0; i < r.raw_properties.size(); i++) {
        if (i) out += ',';
        out += json_quote(r.raw_properties[i]);
    }
    out += "]}";
    return out;
}

namespace {
using nlohmann::json;

bool read_rule(const json& v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

bool read_props(const json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return false;
    for (const auto& e : v) {
        if (!e.is_string()) return false;
        out.push_back(e.get<std::string>());
    }
    return true;
}

bool skip(std::string_view& text, std::string_view word) {
    if (!text.starts_with(word)) return false;
    text.remove_prefix(word.size());
    return true;
}

// A string of printable ASCII without escapes: its text is its bytes.
bool plain_string(std::string_view& text, std::string& out) {
    if (!skip(text, "\"")) return false;
    size_t end = 0;
    for (; end < text.size() && text[end] != '"'; end++) {
        unsigned char c = static_cast<unsigned char>(text[end]);
        if (c < 0x20 || c > 0x7e || c == '\\') return false;
    }
    if (end == text.size()) return false;
    out.assign(text.substr(0, end));
    text.remove_prefix(end + 1);
    return true;
}

// Every row carries this column, and what this program writes is compact
// and almost always plain: read without building a JSON document, which
// was a tenth of the popup's first read. Anything else (spaces, escapes,
// other members, non-ASCII text) is left to the full parser.
std::optional<Recurrence> read_own_form(std::string_view text) {
    Recurrence r;
    if (!skip(text, "{\"rrule\":")) return std::nullopt;
    if (!skip(text, "null")) {
        std::string rule;
        if (!plain_string(text, rule)) return std::nullopt;
        r.rrule = std::move(rule);
    }
    if (!skip(text, ",\"raw_properties\":[")) return std::nullopt;
    if (!skip(text, "]")) {
        for (;;) {
            std::string prop;
            if (!plain_string(text, prop)) return std::nullopt;
            r.raw_properties.push_back(std::move(prop));
            if (skip(text, "]")) break;
            if (!skip(text, ",")) return std::nullopt;
        }
    }
    if (text != "}") return std::nullopt;
    return r;
}
}  // namespace

std::optional<Recurrence> recurrence_from_json(std::string_view text) {
    if (auto own = read_own_form(text)) return own;
    return recurrence_from_json_document(text);
}

std::optional<Recurrence> recurrence_from_json_document(std::string_view text) {
    bool duplicate = false;
    std::set<std::string> top_keys;
    // nlohmann keeps the last of two equal keys; the callback sees each key
    // so a repeated top-level member can be refused.
    json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1) {
            if (!top_keys.insert(parsed.get<std::string>()).second) duplicate = true;
        }
        return true;
    };
    json doc = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
    if (doc.is_discarded() || duplicate) return std::nullopt;
    Recurrence r;
    if (doc.is_object()) {
        if (auto it = doc.find("rrule"); it != doc.end() && !read_rule(*it, r.rrule)) return std::nullopt;
        auto props = doc.find("raw_properties");
        if (props == doc.end() || !read_props(*props, r.raw_properties)) return std::nullopt;
        return r;
    }
    if (doc.is_array()) {
        if (doc.size() != 2 || !read_rule(doc[0], r.rrule) || !read_props(doc[1], r.raw_properties))
            return std::nullopt;
        return r;
    }
    return std::nullopt;
}

}  // namespace pellor
