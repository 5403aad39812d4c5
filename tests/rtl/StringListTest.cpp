/*
 * Checks a plain list that splits and loads text, and a sorted one that orders lines by locale and
 * keeps one spelling of equal lines. The sorted list's bulk merge is measured against a slow
 * reference below that inserts line by line, so the two must agree on order, on duplicates and on
 * which spelling survives. A merge under a stop request must report false and change nothing.
 */
#include "rtl/Exceptions.h"
#include "rtl/Handles.h"
#include "rtl/StopRequest.h"
#include "rtl/StringList.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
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
    // CR, LF and CRLF each end one line, so "a\n\r\nb" is an LF followed by a CRLF and holds one
    // empty line between a and b. A line end at the very end of the text opens no further line,
    // which is why "a\r\n" gives one line and "\r\n" gives a single empty one. The text stops at
    // its first null character: "a\nb\0c\nd" yields just a and b.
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

    // This handle shares both reading and writing, so it does not itself keep a reader out. The
    // load fails because the loader's own open does not tolerate a writer, and the handle has to
    // stay open until that has been checked.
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
    // Six lines go in and five remain: "c:\app\X.DLL" equals the path added earlier, whose
    // spelling stays. IndexOf ignores case in the same way and finds it at the last position, 4.
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()),
              (std::vector<std::string>{"", "!%CMD:FILTEREXT%=.tmp", "A", "b", "C:\\App\\x.dll"}));
    EXPECT_EQ(list.IndexOf("C:\\APP\\X.DLL"), 4);
    EXPECT_EQ(list.IndexOf("missing"), -1);
}

namespace {

// The sorted list as adding one line at a time has always built it: each
// line goes before the first held line that does not sort before it, unless
// that one equals it.
std::vector<std::string> AddedOneByOne(std::vector<std::string> held, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // With {"A", "b"} held, "B" passes "A", stops at "b", equals it and is dropped, while "aa"
        // stops at the same place and is inserted before "b". Equality is tested only where the
        // scan stops, so the order of arrival can matter for lines the collation treats oddly.
        std::size_t position = 0;
        while (position < held.size() && CompareTextLocale(held[position], line) < 0) ++position;
        if (position < held.size() && CompareTextLocale(held[position], line) == 0) continue;
        held.insert(held.begin() + static_cast<std::ptrdiff_t>(position), line);
    }
    return held;
}

// Puts the held lines in one at a time and the rest in one bulk call, which must report that it
// ran to its end.
std::vector<std::string> Merged(const std::vector<std::string>& held, std::vector<std::string> lines) {
    TSortedStringList list;
    for (const std::string& line : held) list.Add(line);
    EXPECT_TRUE(list.AddLines(std::move(lines)));
    return {list.begin(), list.end()};
}

// Lines whose collation is not byte order: case, punctuation that the
// collation weighs apart or passes over ("-", "'"), accents and other bytes
// of the upper half, control bytes, spaces, digits, and the soft hyphen
// (0xAD), which Wine's comparison calls equal to the empty line while their
// sort keys differ.
// clang-format off
const std::vector<std::string> kTrickyLines = {
    "", "!", "%", "_", "~", "-", "'", " ", "  ", "a ", "a", "A", "a-b", "ab", "a'b", "AB", "co-op", "coop",
    "\xe9", "e", "E", "\xc9", "\xe6", "ae", "\xdf", "ss", "\x80", "\xff", "\xa0", "\xad", "\xad\xad",
    "a\xadz", "az", "\x01", "\x7f", "a\x01z", "1", "10", "2", "\xb2", "\xbd", "1/2", "C:\\App\\x.dll",
    "c:\\app\\X.DLL", "C:\\App\\x.dl", "!%CMD:FILTEREXT%=.tmp", "%BINHOME%\\bin\\*", "%binhome%\\BIN\\*",
};
// clang-format on

}  // namespace

TEST(SortedStringList, AddLinesGivesTheListThatAddingOneByOneGives) {
    std::vector<std::string> reversed(kTrickyLines.rbegin(), kTrickyLines.rend());
    std::vector<std::string> shuffled = kTrickyLines;
    // The fixed seed repeats the same sequence in every run, so a failing case can be reproduced.
    std::mt19937 random(18);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    // Random short lines of an alphabet of the same kind, duplicates (by case
    // or by collation) among them.
    std::vector<std::string> generated;
    const std::string alphabet = "aAbB-' !%_~\\.:eE0\xe9\xc9\xad\x80\xff\x01";
    // Lengths run from 0 to 5, short enough for empty lines and duplicates to turn up often among
    // 3000 lines.
    for (int line = 0; line < 3000; ++line) {
        std::string text;
        for (int length = static_cast<int>(random() % 6); length > 0; --length)
            text += alphabet[random() % alphabet.size()];
        generated.push_back(text);
    }
    const std::vector<std::string> someHeld = AddedOneByOne({}, {"b", "A", "\xe9", "!x", "C:\\App\\x.dll"});
    // The same lines come in several orders because the first of two equal spellings is the one
    // kept. Cases with held lines check merging into a list that is not empty; in "one line" the
    // new path equals a held one, so the list must come back unchanged.
    const struct {
        const char* name;
        std::vector<std::string> held;
        std::vector<std::string> lines;
    } cases[] = {
        {"tricky lines", {}, kTrickyLines},
        {"tricky lines reversed", {}, reversed},
        {"tricky lines shuffled", {}, shuffled},
        {"tricky lines into held ones", someHeld, shuffled},
        {"generated lines", {}, generated},
        {"generated lines into held ones", someHeld, generated},
        {"no soft hyphen", {}, {"b", "", "B", "a", "\xe9", "E"}},
        {"one line", someHeld, {"c:\\APP\\X.dll"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Merged(c.held, c.lines), AddedOneByOne(c.held, c.lines)) << c.name;
}

TEST(SortedStringList, AddLinesMergesALargeDescendingListKeepingTheFormAddedFirst) {
    std::vector<std::string> lines;
    for (int line = 99999; line >= 0; --line)
        lines.push_back("C:\\Prod\\Data\\file" + std::to_string(line) + ".dll");
    // This spelling comes after file5.dll in the same batch and must lose to it, whereas FILE7.DLL
    // below is held before the batch arrives and must win over the batch's file7.dll.
    lines.push_back("c:\\prod\\data\\FILE5.DLL");
    TSortedStringList list;
    list.Add("C:\\PROD\\DATA\\FILE7.DLL");
    ASSERT_TRUE(list.AddLines(std::move(lines)));
    // One held line, 100000 generated ones and the extra FILE5.DLL make 100002, less the two
    // duplicates.
    ASSERT_EQ(list.Count(), 100000);
    // Strictly rising neighbours show both that the order is right and that no equal lines stand
    // side by side.
    for (int line = 1; line < list.Count(); ++line)
        ASSERT_LT(CompareTextLocale(list[line - 1], list[line]), 0) << list[line - 1] << " / " << list[line];
    EXPECT_EQ(list[list.IndexOf("c:\\prod\\data\\file7.dll")], "C:\\PROD\\DATA\\FILE7.DLL") << "held first";
    EXPECT_EQ(list[list.IndexOf("c:\\prod\\data\\file5.dll")], "C:\\Prod\\Data\\file5.dll") << "given first";
}

TEST(SortedStringList, AStoppedAddLinesLeavesTheListAsItWas) {
    std::vector<std::string> lines;
    for (int line = 0; line < 20000; ++line) lines.push_back("line " + std::to_string(line));
    TSortedStringList list;
    list.Add("held");
    // The request is already set before the merge begins, so the result does not depend on timing.
    const std::atomic<bool> stop{true};
    // The scope puts the request on a thread of its own, and the join comes before the list is
    // read, so the list needs no lock.
    std::thread([&] {
        const StopRequestScope scope(stop);
        EXPECT_FALSE(list.AddLines(std::move(lines)));
    }).join();
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), std::vector<std::string>{"held"});
}
