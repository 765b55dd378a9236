/*
 * Covers the JSON form of a recurrence: the exact text the writer produces, and which inputs the
 * readers accept. The writer's output is fixed byte for byte, without spaces and with rrule first.
 * The reading table runs through both recurrence_from_json and recurrence_from_json_document,
 * which must agree on every row, including the rejected ones.
 */
#include <gtest/gtest.h>

#include "calendar/recurrence.hpp"

using namespace pellor;

TEST(Recurrence, CompactJson) {
    EXPECT_EQ(recurrence_to_json({}), "{\"rrule\":null,\"raw_properties\":[]}");
    Recurrence r{"FREQ=WEEKLY;BYDAY=MO", {"EXDATE:20250106T090000Z", "RDATE:20250110"}};
    EXPECT_EQ(recurrence_to_json(r),
              "{\"rrule\":\"FREQ=WEEKLY;BYDAY=MO\",\"raw_properties\":[\"EXDATE:20250106T090000Z\",\"RDATE:20250110\"]}");
    Recurrence odd{"a\"b\\c\nd\te\x01/é", {}};
    EXPECT_EQ(recurrence_to_json(odd), "{\"rrule\":\"a\\\"b\\\\c\\nd\\te\\u0001/é\",\"raw_properties\":[]}");
    EXPECT_EQ(recurrence_from_json(recurrence_to_json(odd)), odd);
}

TEST(Recurrence, TolerantReader) {
    struct Case {
        const char* json;
        std::optional<Recurrence> want;
    };
    const Recurrence empty;
    // The object form takes its keys in either order and skips unknown ones, but a repeated rrule
    // is an error. raw_properties is required, whereas a missing rrule reads as null. The array
    // form is positional and needs exactly two elements, so [null,[]] is accepted and [null,[],1]
    // is not. Trailing whitespace is fine, but other trailing text, a raw tab inside a string or
    // invalid UTF-8 rejects the input.
    const Case cases[] = {
        {"{\"rrule\":null,\"raw_properties\":[]}", empty},
        {" \n{ \"raw_properties\" : [ \"EXDATE:1\" ] , \"rrule\" : \"R\" }\t", Recurrence{"R", {"EXDATE:1"}}},
        {"{\"raw_properties\":[]}", empty},
        {"[null,[]]", empty},
        {"[\"R\",[\"x\"]]", Recurrence{"R", {"x"}}},
        {"{\"rrule\":null,\"raw_properties\":[],\"extra\":[{\"a\":[1,2]},{}]}", empty},
        {"{}", std::nullopt},
        {"not json", std::nullopt},
        {"{\"rrule\":\"R\"}", std::nullopt},
        {"[null,[],1]", std::nullopt},
        {"{\"rrule\":1,\"raw_properties\":[]}", std::nullopt},
        {"{\"rrule\":null,\"raw_properties\":[1]}", std::nullopt},
        {"{\"rrule\":null,\"raw_properties\":[],\"rrule\":null}", std::nullopt},
        {"{\"rrule\":null,\"raw_properties\":[]} x", std::nullopt},
        {"\"text\"", std::nullopt},
        // Around the compact form this program writes, which is read without
        // a JSON document: what it cannot take must still read as JSON does.
        {"{\"rrule\":\"FREQ=DAILY\",\"raw_properties\":[\"EXDATE:1\",\"RDATE:2\"]}",
         Recurrence{"FREQ=DAILY", {"EXDATE:1", "RDATE:2"}}},
        {"{\"rrule\":\"a\\u0041\\\"\",\"raw_properties\":[]}", Recurrence{"aA\"", {}}},
        {"{\"rrule\":\"\xc3\xa9\",\"raw_properties\":[]}", Recurrence{"\xc3\xa9", {}}},
        {"{\"rrule\":\"\xff\",\"raw_properties\":[]}", std::nullopt},
        {"{\"rrule\":\"R\",\"raw_properties\":[\"x\"]}\n", Recurrence{"R", {"x"}}},
        {"{\"rrule\":null,\"raw_properties\":[\"x\",]}", std::nullopt},
        {"{\"rrule\":null,\"raw_properties\":[\"x\"", std::nullopt},
        {"{\"rrule\":\"tab\there\",\"raw_properties\":[]}", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recurrence_from_json(c.json), c.want) << c.json;
        // Running the same row through the document reader shows up any input on which the two
        // paths differ.
        EXPECT_EQ(recurrence_from_json_document(c.json), c.want) << c.json;
    }
}
