/*
 * Checks two text formats: the JSON cursor position, which must yield a point or nothing, and the
 * single-line requests sent to a running instance.
 */
#include <gtest/gtest.h>

#include "hyprctl/hyprctl.hpp"
#include "instance/instance_client.hpp"

using namespace pellor;

TEST(CursorJson, OnlyIntegerMembers) {
    struct Case {
        const char* json;
        std::optional<Point> want;
    };
    // Floats and strings are refused even when they hold whole numbers. 9223372036854775808
    // exceeds a signed 64-bit integer and gives nothing, while 4294967296 is 2^32, whose low 32
    // bits are zero, so x becomes 0.
    const Case cases[] = {
        {R"({"x": 1700, "y": 30})", Point{1700, 30}},
        {R"({"y": -5, "x": -20, "z": "ignored"})", Point{-20, -5}},
        {R"({"x": 1700.0, "y": 30})", std::nullopt},
        {R"({"x": 1700})", std::nullopt},
        {R"({"x": "1700", "y": 30})", std::nullopt},
        {R"({"x": 9223372036854775808, "y": 0})", std::nullopt},
        {R"({"x": 4294967296, "y": 0})", Point{0, 0}},
        {R"([1700, 30])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_cursor_json(c.json), c.want) << c.json;
}

TEST(InstanceClient, RequestLines) {
    EXPECT_EQ(instance_request_line({InstanceCommand::Toggle, std::nullopt}), "toggle\n");
    // Coordinates follow the command only when a point is given, and the newline ends the request.
    EXPECT_EQ(instance_request_line({InstanceCommand::Show, Point{1700, 30}}), "show 1700 30\n");
    EXPECT_EQ(instance_request_line({InstanceCommand::Toggle, Point{-5, 7}}), "toggle -5 7\n");
    EXPECT_EQ(instance_request_line({InstanceCommand::Hide, std::nullopt}), "hide\n");
    EXPECT_EQ(instance_request_line({InstanceCommand::ReloadTheme, std::nullopt}), "reload-theme\n");
    EXPECT_EQ(instance_request_line({InstanceCommand::ReloadConfig, std::nullopt}), "reload-config\n");
}
