/*
 * Checks the date-time value in both directions: parts are encoded and decoded, text is formatted
 * and parsed, and refused input shows up as a conversion error or a false return. The tests stand
 * alone except for the clock behind Now(), shared state that the last test replaces and puts back.
 */
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

TEST(DateTime, ZeroIsTheZeroDateTime) {
    EXPECT_EQ(TDateTime().ToString(), "1899-12-30 00:00:00");
    EXPECT_TRUE(TDateTime::EncodeDateTime(1899, 12, 30, 0, 0, 0).IsZero());
}

TEST(DateTime, EncodeDecodeRoundTripsAcrossTheCalendar) {
    struct Case {
        int y, m, d, h, n, s, ms;
    };
    // The second case lies one millisecond before the zero date-time, so it must still decode to
    // 23:59:59.999 of the 29th although it is on the negative side.
    const Case cases[] = {{1, 1, 1, 0, 0, 0, 0},         {1899, 12, 29, 23, 59, 59, 999},
                          {1900, 2, 28, 12, 0, 0, 1},    {2000, 2, 29, 6, 7, 8, 9},
                          {2024, 12, 31, 23, 59, 59, 0}, {9999, 12, 31, 23, 59, 59, 999}};
    for (const Case& c : cases) {
        const TDateTimeParts p = TDateTime::EncodeDateTime(c.y, c.m, c.d, c.h, c.n, c.s, c.ms).Decode();
        EXPECT_EQ((std::vector<int>{p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond}),
                  (std::vector<int>{c.y, c.m, c.d, c.h, c.n, c.s, c.ms}));
    }
}

TEST(DateTime, InvalidPartsRaiseTheConversionErrors) {
    EXPECT_THROW(TDateTime::EncodeDate(2023, 2, 29), EConvertError);
    // Date and time errors share one exception type, so the text is compared too: minute 70 is
    // blamed on the time, month 13 on the date.
    try {
        TDateTime::EncodeDateTime(2024, 1, 1, 0, 70, 0);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Invalid argument to time encode");
    }
    try {
        TDateTime::EncodeDate(2024, 13, 1);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Invalid argument to date encode");
    }
}

TEST(DateTime, IsoWeekdayAndCalendarFacts) {
    EXPECT_EQ(TDateTime::EncodeDate(2024, 6, 17).DayOfTheWeek(), 1);  // a Monday
    EXPECT_EQ(TDateTime::EncodeDate(2024, 6, 23).DayOfTheWeek(), 7);
    EXPECT_EQ(TDateTime::EncodeDate(1899, 12, 29).DayOfTheWeek(), 5);  // before the zero date
    EXPECT_EQ(DaysInMonth(2024, 2), 29);
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    // A month outside 1 to 12 gives 0 days instead of raising.
    EXPECT_EQ(DaysInMonth(2023, 13), 0);
}

TEST(DateTime, FormatsAndParsesTheLogForm) {
    const TDateTime t = TDateTime::EncodeDateTime(2025, 1, 31, 7, 5, 3, 42);
    EXPECT_EQ(t.ToString(), "2025-01-31 07:05:03");
    EXPECT_EQ(t.ToStringWithMilliseconds(), "2025-01-31 07:05:03.042");
    TDateTime parsed;
    ASSERT_TRUE(TDateTime::TryParse("2025-01-31 07:05:03.042", parsed));
    EXPECT_EQ(parsed, t);
    ASSERT_TRUE(TDateTime::TryParse("2025-01-31 07:05:03", parsed));
    EXPECT_EQ(parsed, t.WithoutMilliseconds());
    // The fraction needs all three digits, a date alone is not enough, and February 30 is refused
    // although its form is right.
    for (const char* bad :
         {"", "2025-01-31", "2025-02-30 00:00:00", "2025-01-31 07:05:03.4", "x025-01-31 07:05:03"})
        EXPECT_FALSE(TDateTime::TryParse(bad, parsed)) << bad;
}

TEST(DateTime, ClockSeamSetsAndRestoresNow) {
    const TDateTime fixed = TDateTime::EncodeDateTime(2030, 5, 6, 7, 8, 9);
    // The lambda holds a reference to fixed, so the clock must be reset before this test returns;
    // EXPECT_EQ, unlike ASSERT_EQ, still reaches the reset when it fails.
    SetClockForTesting([&] { return fixed; });
    EXPECT_EQ(Now(), fixed);
    SetClockForTesting(nullptr);
    EXPECT_GT(Now(), TDateTime::EncodeDate(2020, 1, 1));
}
