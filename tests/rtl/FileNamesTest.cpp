// The 8-bit spelling of names from the wide enumeration, under Wine's code
// page 1252 (437 once the file calls are switched to OEM): exact or by the
// short name, never by best fit; and the names the path calls do not take
// as they stand.
#include "rtl/FileNames.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <optional>
#include <string>

namespace {

// Fills just the two name fields. The zeroed structure supplies the terminators: each copy stops
// one character short of its array, which for the 14-character short name means 13.
WIN32_FIND_DATAW Entry(const wchar_t* longName, const wchar_t* shortName) {
    WIN32_FIND_DATAW entry{};
    std::wcsncpy(entry.cFileName, longName, MAX_PATH - 1);
    std::wcsncpy(entry.cAlternateFileName, shortName, 13);
    return entry;
}

// Turns a refusal into nullopt. The text put in beforehand would show through if a success were
// reported without the spelling being written.
std::optional<std::string> Spelling(const WIN32_FIND_DATAW& entry) {
    std::string spelling = "left over";
    if (!TryAnsiFindName(entry, spelling)) return std::nullopt;
    return spelling;
}

TEST(FileNames, AFindEntryIsSpelledExactlyOrByItsShortNameOrNotAtAll) {
    const struct {
        const char* what;
        const wchar_t* longName;
        const wchar_t* shortName;
        std::optional<std::string> spelling;
    } cases[] = {
        {"ASCII", L"main.exe", L"", "main.exe"},
        {"in the code page", L"Caf\u00E9 \u20AC.dll", L"CAF~1.DLL", "Caf\xE9 \x80.dll"},
        {"a letter outside it", L"\u0436.spf", L"_~~~~MTK.SPF", "_~~~~MTK.SPF"},
        {"a letter outside it, no short name", L"\u0436.spf", L"", std::nullopt},
        {"fullwidth separators", L"\uFF0E\uFF0E\uFF3C\uFF0E\uFF0E\uFF3CVictim\uFF3Ckeep.spf", L"____~434.SPF",
         "____~434.SPF"},
        {"fullwidth separators, no short name", L"\uFF0E\uFF3C\uFF0E", L"", std::nullopt},
        {"fullwidth colon and stop", L"a\uFF1Ab\uFF0Espf", L"", std::nullopt},
        {"a path character in the long name", L"a?b.dll", L"AB~1.DLL", "AB~1.DLL"},
        {"a short name that is no plain name either", L"\u0436", L"..", std::nullopt},
        {"a short name with a separator", L"\u0436", L"A\\B", std::nullopt},
        {"a short name outside the code page", L"\u0436", L"\u0436~1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Spelling(Entry(c.longName, c.shortName)), c.spelling) << c.what;
}

TEST(FileNames, OnlyPlainComponentsAreSpelled) {
    std::string spelling;
    // The last name is built with an explicit length of 3, so that the null character lies inside
    // it instead of ending it.
    for (const std::wstring& name :
         {std::wstring(L""), std::wstring(L"."), std::wstring(L".."), std::wstring(L"a\\b"),
          std::wstring(L"a/b"), std::wstring(L"c:x"), std::wstring(L"*.spf"), std::wstring(L"\"q\""),
          std::wstring(L"<a>|"), std::wstring(L"a\0b", 3)})
        EXPECT_FALSE(TryExactAnsiName(name, spelling)) << spelling;
    // Dots are refused only when "." or ".." is the whole name; leading dots before other
    // characters are kept.
    EXPECT_TRUE(TryExactAnsiName(L"...x", spelling));
    EXPECT_EQ(spelling, "...x");
}

TEST(FileNames, ShortNamesCanBeIgnoredAsOnAVolumeWithout) {
    // The switch outlives the call and would affect later tests, so it is turned off again below;
    // the checks in between are EXPECTs so that a failure cannot skip that.
    file_names_testing::SetShortNamesIgnored(true);
    EXPECT_EQ(Spelling(Entry(L"\u0436.spf", L"_~~~~MTK.SPF")), std::nullopt);
    EXPECT_EQ(Spelling(Entry(L"plain.spf", L"")), "plain.spf");
    file_names_testing::SetShortNamesIgnored(false);
    EXPECT_EQ(Spelling(Entry(L"\u0436.spf", L"_~~~~MTK.SPF")), "_~~~~MTK.SPF");
}

TEST(FileNames, DeviceNamesWithAnyExtensionAndNamesEndingInADotOrBlankAreReserved) {
    const struct {
        const wchar_t* name;
        bool reserved;
    } cases[] = {
        {L"CON", true},        {L"con.spf", true},    {L"Com1.log", true},  {L"lPt9", true},
        {L"nul.tar.gz", true}, {L"AUX .txt", true},   {L"PRN  ", true},     {L"COM\u00B9.dll", true},
        {L"lpt\u00B3", true},  {L"CONIN$", true},     {L"conout$.x", true}, {L"list.spf.", true},
        {L"x.dll ", true},     {L"...", true},        {L"COM1:", true},     {L"CONSOLE.dll", false},
        {L"con_x.spf", false}, {L"COM10.log", false}, {L"COM0", false},     {L"LPT", false},
        {L"xcon", false},      {L"com1log", false},   {L".con", false},     {L"COM\u00B4", false},
        {L"\uFF23ON", false},  {L"...x", false},      {L"a.b", false},      {L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsReservedName(c.name), c.reserved) << testing::PrintToString(std::wstring(c.name));
        const std::wstring_view name = c.name;
        const bool trimmed = !name.empty() && (name.back() == L'.' || name.back() == L' ');
        if (!trimmed) {
            EXPECT_EQ(IsDeviceName(c.name), c.reserved) << testing::PrintToString(std::wstring(c.name));
        }
        std::string spelling;
        if (c.reserved) {
            EXPECT_FALSE(TryExactAnsiName(c.name, spelling)) << spelling;
        }
    }
    // Reached by its short name, "list.spf." would be the file itself, but a
    // name like that is made only around the path calls: it is left alone.
    EXPECT_EQ(Spelling(Entry(L"list.spf.", L"LIST~QAR.SPF")), std::nullopt);
    EXPECT_EQ(Spelling(Entry(L"com1.log", L"")), std::nullopt);
}

TEST(FileNames, APathWithADeviceNameAnywhereIsTold) {
    // Trailing dots and blanks of a written path are left to the system.
    const struct {
        const char* path;
        bool device;
    } cases[] = {
        {"C:\\Prod\\com1.log", true},
        {"C:\\Prod\\COM1\\x.dll", true},
        {"C:\\Prod\\nul \\x", true},
        {"C:/Prod/Aux", true},
        {"C:\\Prod\\con:stream", true},
        {"C:\\Caf\xE9\\aux.txt", true},
        {"C:\\Prod\\COM\xB9.dll", true},  // the superscript one of code page 1252
        {"C:\\Prod\\x.dll.", false},
        {"C:\\Prod\\data \\x", false},
        {"C:\\Prod\\..\\x.dll", false},
        {"C:\\Prod\\.\\x.dll", false},
        {"C:\\Prod\\", false},
        {"C:\\Prod\\console.dll", false},
        {"C:\\Caf\xE9\\x.txt", false},
        {"C:", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HasDeviceNameComponent(c.path), c.device) << c.path;
}

TEST(FileNames, UnderOemFileCallsNamesAreSpelledInTheOemCodePage) {
    // A host that calls SetFileApisToOEM makes the 8-bit calls read names
    // in code page 437, where "\xE9" is not "e acute" but a Greek theta.
    ASSERT_TRUE(::AreFileApisANSI());
    ::SetFileApisToOEM();
    std::string cafe, euro;
    const bool cafeSpelled = TryExactAnsiName(L"caf\u00E9.dll", cafe);
    const bool euroSpelled = TryExactAnsiName(L"\u20AC.dll", euro);  // 437 has no euro sign
    const std::string logged = AnsiNameForLog(L"\u00FC\u20AC");
    ::SetFileApisToANSI();
    EXPECT_TRUE(cafeSpelled);
    EXPECT_EQ(cafe, "caf\x82.dll");
    EXPECT_FALSE(euroSpelled) << euro;
    EXPECT_EQ(logged, "\x81?");
    ASSERT_TRUE(TryExactAnsiName(L"caf\u00E9.dll", cafe));
    EXPECT_EQ(cafe, "caf\xE9.dll");
}

TEST(FileNames, TheLogFormShowsWhatDoesNotConvertAsQuestionMarks) {
    EXPECT_EQ(AnsiNameForLog(L"\uFF0E\uFF3C\u0436 caf\u00E9"), "??? caf\xE9");
    EXPECT_EQ(AnsiNameForLog(L""), "");
}

}  // namespace
