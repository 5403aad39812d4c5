// The 8-bit spelling of names from the wide enumeration, under Wine's code
// page 1252: exact or by the short name, never by best fit.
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

TEST(FileNames, TheLogFormShowsWhatDoesNotConvertAsQuestionMarks) {
    EXPECT_EQ(AnsiNameForLog(L"\uFF0E\uFF3C\u0436 caf\u00E9"), "??? caf\xE9");
    EXPECT_EQ(AnsiNameForLog(L""), "");
}

}  // namespace
