/*
 * Checks the two renderings of AppError: display gives a readable prefix and the raw message,
 * while debug gives the kind's name with the message quoted and escaped.
 */
#include <gtest/gtest.h>

#include "support/error.hpp"

using pellor::AppError;

TEST(AppError, DisplayAndDebugRenderings) {
    struct Case {
        AppError error;
        const char* display;
        const char* debug;
    };
    // The ics row shows the difference: display keeps the quotes and the line break as they are,
    // and debug writes them as \" and \n.
    const Case cases[] = {
        {AppError::configuration("HOME is not set"), "configuration error: HOME is not set",
         "Configuration(\"HOME is not set\")"},
        {AppError::ics("bad \"quote\"\nline"), "iCalendar error: bad \"quote\"\nline",
         "Ics(\"bad \\\"quote\\\"\\nline\")"},
        {AppError::caldav("x"), "CalDAV error: x", "CalDav(\"x\")"},
        {AppError::network("x"), "network error: x", "Network(\"x\")"},
        {AppError::notification("no server"), "notification error: no server", "Notification(\"no server\")"},
        {AppError::serialization("a\\b"), "serialization error: a\\b", "Serialization(\"a\\\\b\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(AppError, IoShowsTheSystemTextAndNumber) {
    auto e = AppError::io(2);
    // The text for code 2 comes from the system, so this wording assumes its usual English
    // message.
    EXPECT_EQ(e.display(), "I/O error: No such file or directory (os error 2)");
    EXPECT_EQ(e.debug(), "Io(Os { code: 2, message: \"No such file or directory\" })");
}

TEST(AppError, DatabaseCarriesSqliteMessage) {
    auto e = AppError::database(5, "database is locked");
    EXPECT_EQ(e.display(), "database error: database is locked");
    // Just the opening is checked, leaving the rest of the debug layout free to change.
    EXPECT_EQ(e.debug().rfind("Database(", 0), 0u);
    EXPECT_EQ(e.database_code(), 5);
}
