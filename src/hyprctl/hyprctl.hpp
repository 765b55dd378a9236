#pragma once
// Pointer and monitor data from Hyprland's hyprctl. Every failure (tool
// missing, non-zero exit, unexpected JSON) is an absent value.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellor {

using Point = std::pair<int, int>;

// Runs `hyprctl ARGS...` and parses its standard output as JSON.
std::optional<nlohmann::json> hyprctl_json(const std::vector<std::string>& args);
// A JSON integer member: fractions are refused, and a non-negative value
// must fit in a signed 64-bit integer.
std::optional<int64_t> json_integer_member(const nlohmann::json& object, std::string_view name);

std::optional<Point> parse_cursor_json(std::string_view text);
// `hyprctl cursorpos -j`.
std::optional<Point> cursor_position();

}  // namespace pellor
