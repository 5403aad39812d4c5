// The directive scan, the filters and the path variables of a prefetch list,
// on their own.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <vector>

#include "prereader/DarirAraDadadu.h"
#include "prereader/ListFilters.h"
#include "prereader/PathVariables.h"

namespace {

using prereader::ListFilters;
using prereader::PathVariables;

// The scan gets the lines as a whole list and leaves the last one out, so a case that wants its
// directive counted ends with a filler line such as "x".
ListFilters FiltersOf(const std::vector<std::string>& lines) {
    return ListFilters::FromListHead(lines);
}

TEST(ListFiltersTest, DirectivesCountOnlyAmongTheFirstFiveLinesAndNeverOnTheLast) {
    // The stars are dropped when the value is taken: *.tmp,*.bak comes back as .tmp,.bak.
    const std::string ext = "!%CMD:FILTEREXT%=*.tmp,*.bak";
    EXPECT_EQ(FiltersOf({ext}).FilterExt(), "") << "a lone directive line";
    EXPECT_EQ(FiltersOf({"", ext}).FilterExt(), "") << "the last line";
    EXPECT_EQ(FiltersOf({ext, "x"}).FilterExt(), ".tmp,.bak");
    EXPECT_EQ(FiltersOf({"", "", "", "", ext, "x"}).FilterExt(), ".tmp,.bak") << "the fifth line";
    EXPECT_EQ(FiltersOf({"", "", "", "", "", ext, "x"}).FilterExt(), "") << "the sixth line";
    EXPECT_EQ(FiltersOf({"!%CMD:FILTEREXT%=.a", "!%CMD:FILTEREXT%=.b", "x"}).FilterExt(), ".b")
        << "the later wins";
    // Without an "=" the text after the exclamation mark becomes the value itself, so the filter
    // is not empty.
    EXPECT_EQ(FiltersOf({"!%CMD:FILTERDIR%", "x"}).FilterDir(), "%CMD:FILTERDIR%") << "no \"=\"";
    EXPECT_EQ(FiltersOf({"!%CMD:FILTERDIR%=a=b", "x"}).FilterDir(), "a=b") << "value after the first \"=\"";
    EXPECT_EQ(FiltersOf({"!%cmd:filterdir%=cache", "x"}).FilterDir(), "")
        << "the keyword is matched as written";
}

TEST(ListFiltersTest, ExtensionFilterTakesBuiltInsAndDirectiveFieldsUntrimmed) {
    // Without its stars the value is ".tmp, .bak,,.OLD". The second field keeps its leading space
    // and so does not match x.bak, the empty third field must not match a file without an
    // extension, and .OLD matches x.old because case is ignored. The .db, .db-wal, .log and .xlsx
    // cases match although the directive does not name them. The .dbx case and the folder P.db
    // show that the whole extension of the file name is compared, not a part of it or a dot
    // further up the path.
    const ListFilters filters = FiltersOf({"!%CMD:FILTEREXT%=*.tmp, *.bak,,*.OLD", "x"});
    const std::pair<const char*, bool> cases[] = {
        {"C:\\P\\DATA.DB", true},  {"C:\\P\\data.dbx", false}, {"C:\\P\\x.db-wal", true},
        {"C:\\P\\x.Log", true},    {"C:\\P\\x.xlsx", true},    {"C:\\P\\x.tmp", true},
        {"C:\\P\\x.bak", false},   {"C:\\P\\x.old", true},     {"C:\\P\\noext", false},
        {"C:\\P.db\\file", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(filters.IsFilteredExt(name), expected) << name;
}

TEST(ListFiltersTest, FolderFilterFramesFieldsWithBackslashesInLowerCase) {
    const ListFilters filters = FiltersOf({"!%CMD:FILTERDIR%=cache,Data\\Old,\\logs\\", "x"});
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Prod\\Temp\\x.dll", true},
        {"C:\\Prod\\Temporary\\x.dll", false},
        {"C:\\Prod\\CACHE\\x.dll", true},
        {"C:\\Prod\\mycache\\x.dll", false},
        {"C:\\Prod\\cache", false},
        {"C:\\Prod\\data\\old\\x.dll", true},
        {"C:\\Prod\\data\\older\\x.dll", false},
        {"C:\\Prod\\Logs\\a.txt", true},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(filters.IsFilteredDir(name), expected) << name;
    EXPECT_EQ(prereader::WrapBackslashes("cache"), "\\cache\\");
    EXPECT_EQ(prereader::WrapBackslashes("\\data\\old"), "\\data\\old\\");
    EXPECT_EQ(prereader::WrapBackslashes(""), "");
}

// Values are found by position, and the tests below change some by index: 0 is %SYSTEM%, 1 is
// %SYSTEMX86%, 6 is %QXPATH% and 7 is %BINHOME%. An entry may also be left without a value.
PathVariables::Values KnownValues() {
    return {"C:\\windows\\system32", "C:\\windows\\system32", "C:\\windows", "C:\\windows\\Fonts",
            "C:\\Program Files",     "C:\\Program Files",     "C:\\Talwick", "C:\\Prod"};
}

TEST(PathVariablesTest, FirstOccurrenceOfEachVariableIsReplacedWithoutRegardToCase) {
    // A second %BINHOME% in the same line stays as text, yet Expand still returns true because the
    // variable has a value. Different variables in one line are each replaced.
    const PathVariables variables(KnownValues());
    const std::pair<const char*, const char*> cases[] = {
        {"%binhome%\\app.exe", "C:\\Prod\\app.exe"},
        {"%BINHOME%\\a.dll;%BINHOME%\\b.dll", "C:\\Prod\\a.dll;%BINHOME%\\b.dll"},
        {"%SYSTEMX86%\\x.dll", "C:\\windows\\system32\\x.dll"},
        {"%ProgramFilesX86%\\x", "C:\\Program Files\\x"},
        {"%QXPATH%\\Common\\*", "C:\\Talwick\\Common\\*"},
        {"%FONTS%\\a.ttf %WINDOWS%", "C:\\windows\\Fonts\\a.ttf C:\\windows"},
        {"no variable", "no variable"},
    };
    for (const auto& [line, expected] : cases) {
        std::string text = line;
        EXPECT_TRUE(variables.Expand(text));
        EXPECT_EQ(text, expected);
    }
}

TEST(PathVariablesTest, ALineHoldingAnUnknownVariableIsPassedOver) {
    PathVariables::Values values = KnownValues();
    values[1].reset();  // %SYSTEMX86% unresolved
    const PathVariables variables(values);
    std::string line = "%SYSTEMX86%\\*";
    EXPECT_FALSE(variables.Expand(line)) << "would become \\* and read the whole drive";
    // One variable without a value refuses the whole line, even in lower case and beside another
    // that could be replaced.
    line = "%BINHOME%\\x;%systemx86%";
    EXPECT_FALSE(variables.Expand(line));
    // %SYSTEM% is not taken for the start of %SYSTEMX86%, so the missing value does not hold this
    // line back.
    line = "%SYSTEM%\\x.dll";
    EXPECT_TRUE(variables.Expand(line));
    EXPECT_EQ(line, "C:\\windows\\system32\\x.dll");
}

TEST(PathVariablesTest, ResolvedValuesComeFromTheSystemAndTheProductFolder) {
    // The folder is given with a trailing backslash and %BINHOME% expands without it, so
    // %BINHOME%\x does not get two. The bars below cannot occur in a Windows path and keep the
    // three values apart.
    PathVariables variables("C:\\Prod\\");
    std::string line = "%BINHOME%|%QXPATH%|%SYSTEM%";
    ASSERT_TRUE(variables.Expand(line));
    EXPECT_EQ(line, "C:\\Prod|" + GetSystemDrive() + "\\Talwick|" + GetSpecialFolderPath(CSIDL_SYSTEM));
    line = "%BINHOME%\\x";
    EXPECT_FALSE(PathVariables("").Expand(line)) << "no product folder, no %BINHOME%";
}

TEST(PathVariablesTest, VariablesAreExpandedInTheirFixedOrderOnTheTextBefore) {
    // A value that holds a later variable's name is expanded further; one
    // that holds an earlier variable's name is left as it stands.
    PathVariables::Values values = KnownValues();
    values[0] = "%QXPATH%\\sys";  // %SYSTEM%
    values[6] = "%SYSTEM%";       // %QXPATH%
    const PathVariables variables(values);
    const std::pair<const char*, const char*> cases[] = {
        {"%SYSTEM%\\x.dll", "%SYSTEM%\\sys\\x.dll"},
        {"%QXPATH%\\x.dll", "%SYSTEM%\\x.dll"},
    };
    // The first line becomes %QXPATH%\sys\x.dll, then %SYSTEM%\sys\x.dll when the turn of %QXPATH%
    // comes. The turn of %SYSTEM% is over by then, so two values that name each other cannot loop.
    for (const auto& [line, expected] : cases) {
        std::string text = line;
        EXPECT_TRUE(variables.Expand(text));
        EXPECT_EQ(text, expected) << line;
    }
}

}  // namespace
