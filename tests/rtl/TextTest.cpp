#include "rtl/Exceptions.h"
#include "rtl/Text.h"

#include <gtest/gtest.h>
#include <windows.h>

TEST(Text, AnsiAndUtf8RoundTrip) {
    EXPECT_EQ(AnsiToWide("Caf\xE9"), L"Caf\u00E9");  // code page 1252 under Wine's C.UTF-8
    EXPECT_EQ(WideToAnsi(L"Caf\u00E9"), "Caf\xE9");
    EXPECT_EQ(Utf8ToWide("\xE2\x82\xAC"), L"\u20AC");
    EXPECT_EQ(WideToUtf8(L"\u20AC"), "\xE2\x82\xAC");
    EXPECT_EQ(AnsiToWide(""), L"");
}

TEST(Text, TheFileCallsCodePageFollowsTheHostsChoice) {
    ASSERT_TRUE(::AreFileApisANSI());
    EXPECT_EQ(FileApiCodePage(), ::GetACP());
    ::SetFileApisToOEM();
    const unsigned oem = FileApiCodePage();
    const std::wstring wide = FileApiToWide("caf\x82");
    ::SetFileApisToANSI();
    EXPECT_EQ(oem, ::GetOEMCP());
    EXPECT_EQ(wide, L"caf\u00E9");
    EXPECT_EQ(FileApiToWide("caf\xE9"), L"caf\u00E9");
}

TEST(Text, ATrailingBackslashIsACharacterNotASecondByte) {
    // In code page 932 "\x83\x5C" is one katakana letter (so) and "\x95\x5C"
    // a kanji (hyou); in 936 "\x81\x5C" is one character; in 1252 all three
    // are a letter or a mark followed by "\".
    const struct {
        unsigned codePage;
        const char* path;
        bool endsWithBackslash;
        std::size_t lastSeparator;  // of "\" and ":"
    } cases[] = {
        {932, "C:\\\x83\x5C", false, 2},
        {932, "C:\\\x95\x5C", false, 2},
        {932, "C:\\\x83\x5C\\", true, 5},
        {932, "C:\\\x83\x5C\x5C", true, 5},
        {932, "C:\\a\x83\x5C\x83\x74\x83\x67.exe", false, 2},
        {932, "C:\\\x83", false, 2},  // a lead byte with nothing after it
        {932, "\\", true, 0},
        {936, "C:\\\x81\x5C", false, 2},
        {1252, "C:\\\x83\x5C", true, 4},
        {1252, "C:\\dir", false, 2},
        {932, "", false, std::string::npos},
        {932, "dir", false, std::string::npos},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EndsWithBackslash(c.path, c.codePage), c.endsWithBackslash) << c.codePage << " " << c.path;
        EXPECT_EQ(FindLastCharacterOf(c.path, "\\:", c.codePage), c.lastSeparator)
            << c.codePage << " " << c.path;
        const std::string folder = WithTrailingBackslash(c.path, c.codePage);
        EXPECT_EQ(folder, c.endsWithBackslash ? std::string(c.path) : std::string(c.path) + "\\")
            << c.codePage << " " << c.path;
    }
    const struct {
        unsigned codePage;
        const char* text;
        std::size_t found;
    } searches[] = {
        {932, "C:\\\x83\\temp\\x", std::string::npos},  // "so" then "temp\"
        {932, "C:\\\x83\\temp\\\\temp\\x", 10},
        {932, "C:\\x\\temp\\", 4},
        {1252, "C:\\\x83\\temp\\x", 4},
    };
    for (const auto& s : searches)
        EXPECT_EQ(FindAtCharacter(s.text, "\\temp\\", s.codePage), s.found) << s.codePage << " " << s.text;
    // The file calls' code page by default: 1252 here.
    EXPECT_EQ(WithTrailingBackslash("C:\\\x83\x5C"), "C:\\\x83\x5C");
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
