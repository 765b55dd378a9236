/*
 * Runs key_message over a table of keys, each tried with the focus outside and then inside a text
 * field, and compares the resulting message by its debug text.
 */
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "ui/gtk/key_map.hpp"

using namespace pellor;

namespace {

std::string sent(unsigned keyval, bool control, bool text_focus) {
    auto msg = key_message(keyval, control, text_focus);
    // "-" stands for a key that gives no message.
    return msg ? debug_string(*msg) : "-";
}

TEST(KeyMap, Table) {
    struct Case {
        unsigned keyval;
        bool control;
        const char* outside_text;
        const char* inside_text;
    };
    // Inside a text field only Escape gives a message, so letters and cursor keys stay with the
    // field. Control turns the Page keys from months to years.
    const Case cases[] = {
        {GDK_KEY_Escape, false, "Hide", "Hide"},
        {GDK_KEY_n, false, "OpenNewEvent", "-"},
        {GDK_KEY_N, false, "OpenNewEvent", "-"},
        {GDK_KEY_t, false, "Today", "-"},
        {GDK_KEY_T, false, "Today", "-"},
        {GDK_KEY_Left, false, "MoveDays(-1)", "-"},
        {GDK_KEY_Right, false, "MoveDays(1)", "-"},
        {GDK_KEY_Up, false, "-", "-"},
        {GDK_KEY_Down, false, "-", "-"},
        {GDK_KEY_Page_Up, false, "PreviousMonth", "-"},
        {GDK_KEY_Page_Up, true, "PreviousYear", "-"},
        {GDK_KEY_Page_Down, false, "NextMonth", "-"},
        {GDK_KEY_Page_Down, true, "NextYear", "-"},
        {GDK_KEY_a, false, "-", "-"},
        {GDK_KEY_Return, false, "-", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyval);
        EXPECT_EQ(sent(c.keyval, c.control, false), c.outside_text);
        EXPECT_EQ(sent(c.keyval, c.control, true), c.inside_text);
    }
}

}  // namespace
