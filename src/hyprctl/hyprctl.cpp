/*
 * Asks hyprctl for JSON and extracts the cursor position from it. The live query and the text
 * parser share one conversion, so both accept the same documents. A failed run, malformed JSON and
 * a missing or unsuitable member all end as nullopt, without a reason.
 */
#include "hyprctl/hyprctl.hpp"

#include "support/process.hpp"

namespace pellor {

using nlohmann::json;

std::optional<json> hyprctl_json(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"hyprctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = run_and_wait(argv);
    if (!out || out->exit_status != 0) return std::nullopt;
    // With exceptions off, a syntax error yields a discarded value, which is tested next.
    json doc = json::parse(out->stdout_text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

std::optional<int64_t> json_integer_member(const json& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    // The unsigned test comes first because is_number_integer is true for unsigned values too, and
    // 9223372036854775808 would turn negative in the cast.
    if (it->is_number_unsigned()) {
        auto v = it->get<uint64_t>();
        if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    // Floating-point numbers end here as well, even whole ones such as 3.0.
    return std::nullopt;
}

namespace {
std::optional<Point> cursor_from(const json& doc) {
    auto x = json_integer_member(doc, "x");
    auto y = json_integer_member(doc, "y");
    if (!x || !y) return std::nullopt;
    // Narrowed like a plain integer cast: values wrap into 32 bits.
    return Point{static_cast<int32_t>(*x), static_cast<int32_t>(*y)};
}
}  // namespace

std::optional<Point> parse_cursor_json(std::string_view text) {
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return cursor_from(doc);
}

std::optional<Point> cursor_position() {
    auto doc = hyprctl_json({"cursorpos", "-j"});
    if (!doc) return std::nullopt;
    return cursor_from(*doc);
}

}  // namespace pellor
