/*
 * Checks conversion between the ANSI code page, UTF-16 and UTF-8, case folding limited to ASCII,
 * and decimal parsing in one form that returns false and one that raises.
 */
#include "rtl/Exceptions.h"
#include "rtl/Text.h"

#include <gtest/gtest.h>

TEST(Text, AnsiAndUtf8RoundTrip) {
    EXPECT_EQ(AnsiToWide("Caf\xE9"), L"Caf\u00E9");  // code page 1252 under Wine's C.UTF-8
    EXPECT_EQ(WideToAnsi(L"Caf\u00E9"), "Caf\xE9");
    EXPECT_EQ(Utf8ToWide("\xE2\x82\xAC"), L"\u20AC");
    EXPECT_EQ(WideToUtf8(L"\u20AC"), "\xE2\x82\xAC");
    EXPECT_EQ(AnsiToWide(""), L"");
}

TEST(Text, AsciiFoldingLeavesOtherBytesAlone) {
    EXPECT_EQ(AsciiUpperCase("abc\xE9z"), "ABC\xE9Z");
    EXPECT_EQ(AsciiLowerCase(std::wstring_view(L"A\u00C9")), L"a\u00C9");
    EXPECT_TRUE(SameTextAscii("QX-Prod", "qx-PROD"));
    EXPECT_FALSE(SameTextAscii("abc", "abcd"));
    // These bytes are the two cases of one letter in code page 1252, yet they differ here because
    // only A to Z are folded.
    EXPECT_FALSE(SameTextAscii("\xE9", "\xC9"));
}

TEST(Text, StrToIntAcceptsDecimalsOnly) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // 2147483648 is one above the largest int and is refused, while the smallest int is accepted.
    // That one is written as a subtraction because 2147483648 does not fit an int literal.
    const Case cases[] = {{"0", true, 0},           {"59", true, 59},
                          {"-5", true, -5},         {"+7", true, 7},
                          {" 12", true, 12},        {"", false, 0},
                          {"MON", false, 0},        {"1x", false, 0},
                          {"2147483648", false, 0}, {"-2147483648", true, -2147483647 - 1}};
    for (const Case& c : cases) {
        int value = 0;
        EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    try {
        StrToInt("MON");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'MON' is not a valid integer value");
    }
}
