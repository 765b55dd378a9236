/*
 * Checks the conversions between instants, RFC 3339 text and local dates and times, and the date
 * arithmetic beside them. Expected instants are built from UTC parts, so they do not depend on the
 * zone being tested. The local tests set a zone through a guard object that must live as long as
 * the calls it covers. A local time that names no instant, or two, gives an empty result instead
 * of a guess, whereas the start of a day is still found when its midnight is skipped or repeated.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "calendar/time.hpp"
#include "zone.hpp"

using namespace pellor;
using namespace std::chrono;

using pellor::test::ymd;
using ZoneGuard = pellor::test::LocalZone;

// The fraction is left out when zero, has three digits when whole milliseconds are enough, and has
// six otherwise.
TEST(Timestamp, FormatsUtcWithMinimalFraction) {
    Instant base = date_at_utc(ymd(2025, 3, 1), 14, 0, 0);
    EXPECT_EQ(format_timestamp(base), "2025-03-01T14:00:00+00:00");
    EXPECT_EQ(format_timestamp(base + milliseconds(500)), "2025-03-01T14:00:00.500+00:00");
    EXPECT_EQ(format_timestamp(base + microseconds(123456)), "2025-03-01T14:00:00.123456+00:00");
}

TEST(Timestamp, ParsesAnyRfc3339Form) {
    Instant base = date_at_utc(ymd(2025, 3, 1), 14, 0, 0);
    EXPECT_EQ(parse_timestamp("2025-03-01T14:00:00+00:00"), base);
    EXPECT_EQ(parse_timestamp("2025-03-01 14:00:00Z"), base);
    // An offset of -03:00 means local time is behind UTC, so the instant is three hours later than
    // the digits read.
    EXPECT_EQ(parse_timestamp("2025-03-01t14:00:00.5-03:00"), base + hours(3) + milliseconds(500));
    // Instants hold microseconds: further digits are read and dropped.
    EXPECT_EQ(parse_timestamp("2025-03-01T14:00:00.123456789+00:00"), base + microseconds(123456));
    // Every year of four digits is an instant.
    EXPECT_EQ(parse_timestamp("9999-12-31T23:59:59Z"), date_at_utc(ymd(9999, 12, 31), 23, 59, 59));
    // Midnight at +01:00 is 23:00 UTC on the day before, so even the date changes.
    EXPECT_EQ(parse_timestamp("1604-03-15T00:00:00+01:00"), date_at_utc(ymd(1604, 3, 14), 23));
    EXPECT_EQ(parse_timestamp("0001-01-01T00:00:00Z"), date_at_utc(ymd(1, 1, 1)));
    EXPECT_EQ(checked_date_at_utc(ymd(2025, 2, 30)), std::nullopt);
    // In order: no offset, a day that does not exist, hour 25, nothing, plain words, an offset
    // without its colon, and text after the end.
    for (const char* bad : {"2025-03-01 14:00:00", "2025-02-30T00:00:00Z", "2025-03-01T25:00:00Z", "", "garbage",
                            "2025-03-01T14:00:00+0000", "2025-03-01T14:00:00Zx"})
        EXPECT_EQ(parse_timestamp(bad), std::nullopt) << bad;
}

TEST(LocalTime, SkippedAndRepeatedTimesHaveNoInstant) {
    ZoneGuard zone("America/New_York");
    // 2025-03-09 02:30 does not exist; 2025-11-02 01:30 happens twice.
    EXPECT_EQ(local_to_utc(ymd(2025, 3, 9), 2, 30), std::nullopt);
    EXPECT_EQ(local_to_utc(ymd(2025, 11, 2), 1, 30), std::nullopt);
    EXPECT_EQ(local_to_utc(ymd(2025, 7, 1), 9, 0), date_at_utc(ymd(2025, 7, 1), 13));
    // Hour 24 and minute 60 are refused, not carried into the next day or hour.
    EXPECT_EQ(local_to_utc(ymd(2025, 1, 1), 24, 0), std::nullopt);
    EXPECT_EQ(local_to_utc(ymd(2025, 1, 1), 0, 60), std::nullopt);
}

TEST(LocalTime, FollowsTzIncludingPosixRules) {
    {
        ZoneGuard zone("UTC+3");  // POSIX sign: three hours west of UTC
        EXPECT_EQ(local_to_utc(ymd(2026, 3, 14), 22, 0), date_at_utc(ymd(2026, 3, 15), 1));
        EXPECT_EQ(local_date(date_at_utc(ymd(2026, 3, 15), 1)), ymd(2026, 3, 14));
    }
    {
        ZoneGuard zone("Asia/Tokyo");
        // Tokyo is nine hours ahead: 15:30 UTC is 00:30 on the next date.
        auto l = to_local(date_at_utc(ymd(2026, 1, 1), 15, 30));
        EXPECT_EQ(l.date, ymd(2026, 1, 2));
        EXPECT_EQ(format_hm(l.hour, l.minute), "00:30");
    }
}

TEST(LocalTime, EachDayBeginsAtItsFirstLocalInstant) {
    struct Case {
        const char* tz;
        Date day;
        Instant start;
    } cases[] = {
        {"UTC", ymd(2027, 3, 14), date_at_utc(ymd(2027, 3, 14))},
        {"America/Sao_Paulo", ymd(2027, 3, 14), date_at_utc(ymd(2027, 3, 14), 3, 0)},
        {"Asia/Kolkata", ymd(2027, 3, 14), date_at_utc(ymd(2027, 3, 13), 18, 30)},
        {"America/New_York", ymd(2027, 3, 14), date_at_utc(ymd(2027, 3, 14), 5, 0)},
        {"America/New_York", ymd(2027, 3, 15), date_at_utc(ymd(2027, 3, 15), 4, 0)},
        // No local midnight: the day begins at the jump to 01:00.
        {"<-03>3<-02>,M11.1.0/0,M2.3.0/0", ymd(2027, 11, 7), date_at_utc(ymd(2027, 11, 7), 3, 0)},
        // Clocks jump from 23:30 to 00:30: the day begins at 00:30.
        {"<-03>3<-02>,M11.1.0/-0:30,M2.3.0/0", ymd(2027, 11, 7), date_at_utc(ymd(2027, 11, 7), 2, 30)},
        // Midnight twice (clocks back from 01:00 to 00:00): the first one.
        {"<-04>4<-03>,M11.1.0/0,M2.3.0/1", ymd(2027, 2, 21), date_at_utc(ymd(2027, 2, 21), 3, 0)},
    };
    for (const auto& c : cases) {
        // The guard lives for one pass of the loop, so each case runs under its own zone.
        ZoneGuard zone(c.tz);
        EXPECT_EQ(local_day_start(c.day), c.start) << c.tz << " " << format_date(c.day);
    }
}

// The limits are those of std::chrono::year, -32767 to 32767. A step past either end gives no
// date, and weekdays count from 0 for Monday to 6 for Sunday.
TEST(DateArithmetic, StepsAndLimits) {
    EXPECT_EQ(add_days(ymd(2024, 2, 28), 1), ymd(2024, 2, 29));
    EXPECT_EQ(add_days(ymd(2025, 1, 1), -1), ymd(2024, 12, 31));
    EXPECT_EQ(add_days(ymd(32767, 12, 31), 1), std::nullopt);
    EXPECT_EQ(add_days(ymd(-32767, 1, 1), -1), std::nullopt);
    EXPECT_EQ(weekday_from_monday(ymd(2026, 3, 1)), 6);  // a Sunday
    EXPECT_EQ(weekday_from_monday(ymd(2021, 2, 1)), 0);  // a Monday
    EXPECT_EQ(format_date(ymd(2026, 1, 5)), "2026-01-05");
}
