#include "rtl/Exceptions.h"
#include "rtl/Handles.h"
#include "rtl/StringList.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
std::vector<std::string> Lines(const TStringList& list) {
    return {list.begin(), list.end()};
}
}  // namespace

TEST(StringList, SplitsTextByTheLoadingRules) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {std::string("\0abc", 4), {}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\r\n", {"a"}},
        {"\r\n", {""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {std::string("a\nb\0c\nd", 7), {"a", "b"}},
        {"  keep blanks  ", {"  keep blanks  "}},
    };
    for (const Case& c : cases) {
        TStringList list;
        list.SetText(c.text);
        EXPECT_EQ(Lines(list), c.lines) << testing::PrintToString(c.text);
    }
}

TEST(StringList, IndexOutOfBoundsRaisesTheListError) {
    TStringList list;
    list.Add("x");
    try {
        (void)list[3];
        FAIL();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (3)");
    }
}

TEST(StringList, LoadsAFileAndRefusesOneOpenForWriting) {
    testsupport::TempFolder folder;
    const std::string path = folder.WriteFile("list.spf", "C:\\a.dll\r\nC:\\b.dll");
    TStringList list;
    list.LoadFromFile(path);
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"C:\\a.dll", "C:\\b.dll"}));

    UniqueFileHandle writer(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer.Valid());
    EXPECT_THROW(list.LoadFromFile(path), EOSError);
    EXPECT_THROW(list.LoadFromFile(folder / "missing.pf"), EOSError);
}

TEST(SortedStringList, OrdersByLocaleIgnoringCaseAndKeepsTheFirstForm) {
    TSortedStringList list;
    for (const char* line : {"C:\\App\\x.dll", "b", "!%CMD:FILTEREXT%=.tmp", "c:\\app\\X.DLL", "", "A"})
        list.Add(line);
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()),
              (std::vector<std::string>{"", "!%CMD:FILTEREXT%=.tmp", "A", "b", "C:\\App\\x.dll"}));
    EXPECT_EQ(list.IndexOf("C:\\APP\\X.DLL"), 4);
    EXPECT_EQ(list.IndexOf("missing"), -1);
}
