// The plan parser: how each written form fills an entry, how a plan text is
// split into seven fields, and the errors for unreadable plans; plus the
// value arithmetic of one field.
#include <functional>
#include <string>

#include "ChronTestSupport.h"
#include "rtl/Exceptions.h"

namespace {

// The message of the conversion error that action raises, or "no error";
// any other exception is left to fail the test.
std::string ConvertErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EConvertError& e) {
        return e.Message();
    }
    return "no error";
}

struct EntryCase {
    int field;
    const char* text;
    TChronEntry expected;
};

void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << "field " << c.field << " \"" << c.text << "\"";
}

class ParseChronEntryForms : public testing::TestWithParam<EntryCase> {};

TEST_P(ParseChronEntryForms, FillsTheEntry) {
    const EntryCase& c = GetParam();
    const TChronEntry entry =
        ParseChronEntry(ChronFieldBounds[c.field].low, ChronFieldBounds[c.field].high, c.text);
    EXPECT_EQ(entry.MinValue, c.expected.MinValue);
    EXPECT_EQ(entry.MaxValue, c.expected.MaxValue);
    EXPECT_EQ(entry.Relative, c.expected.Relative);
    EXPECT_EQ(entry.Values, c.expected.Values);
    if (entry.Values.empty()) {
        EXPECT_EQ(entry.Step, c.expected.Step);  // lists do not use it
    }
}

const EntryCase kForms[] = {
    {cfSecond, "*", {0, 59, 1, false, {}}},
    {cfMinute, "*/15", {0, 59, 15, false, {}}},
    {cfMinute, "*/0", {0, 59, 1, false, {}}},
    {cfYear, "*", {1900, 3000, 1, false, {}}},
    {cfHour, "?", {0, 23, 0, true, {}}},
    {cfHour, "?/25", {0, 23, 25, true, {}}},
    {cfDay, "10-20", {10, 20, 1, false, {}}},
    {cfDay, "10-20/5", {10, 20, 5, false, {}}},
    {cfDay, "10-20/0", {10, 20, 1, false, {}}},
    {cfMonth, "5", {5, 5, 1, false, {5}}},
    {cfMonth, "5/2", {5, 5, 1, false, {5}}},
    {cfSecond, "1,2,3,3", {1, 3, 1, false, {1, 2, 3}}},
    {cfSecond, "20,3,1-10/4", {1, 20, 1, false, {1, 3, 5, 9, 20}}},
    {cfSecond, "1-3,2", {1, 3, 1, false, {1, 2, 3}}},
    {cfSecond, "10-1,5", {5, 5, 1, false, {5}}},
    // Listed values are not compared with the bounds; MinValue and MaxValue
    // still stay on the far side of them.
    {cfSecond, "70", {59, 70, 1, false, {70}}},
    {cfDay, "0", {0, 1, 1, false, {0}}},
    // A star anywhere wins, then a "?" anywhere.
    {cfSecond, "5,*", {0, 59, 1, false, {}}},
    {cfSecond, "?,*", {0, 59, 1, false, {}}},
    {cfSecond, "5,?", {0, 59, 0, true, {}}},
};

INSTANTIATE_TEST_SUITE_P(Forms, ParseChronEntryForms, testing::ValuesIn(kForms));

struct ErrorCase {
    const char* text;
    const char* message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << "\"" << c.text << "\"";
}

class ParseChronEntryErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseChronEntryErrors, RaisesConversionError) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(ConvertErrorOf([&] { ParseChronEntry(0, 59, c.text); }), c.message);
}

const ErrorCase kErrors[] = {
    {"MON", "'MON' is not a valid integer value"},
    {"-5", "'' is not a valid integer value"},
    {"*/", "'' is not a valid integer value"},
    {"*/x", "'x' is not a valid integer value"},
    {"5-", "'' is not a valid integer value"},
    {"L", "'L' is not a valid integer value"},
    {"0x10", "'0x10' is not a valid integer value"},
    {"5/2,7", "'5/2' is not a valid integer value"},
    {"99999999999", "'99999999999' is not a valid integer value"},
    {",", "',' is not a valid integer value"},
    {"5-1,", "'5-1,' is not a valid integer value"},
    // A range item whose step never reaches its end.
    {"1-10/0,20", "'1-10/0' has a step below 1"},
    {"1-10/-1,20", "'1-10/-1' has a step below 1"},
    {"0-2000000000,5", "'0-2000000000,5' lists too many values"},
};

INSTANTIATE_TEST_SUITE_P(Errors, ParseChronEntryErrors, testing::ValuesIn(kErrors));

TEST(ParseChronSchedule, SplitsAtBlanksAndLineBreaksAndFillsMissingFieldsWithStars) {
    const TChronSchedule s = chrontest::Parse("  0\r\n30 \n\n 8  ");
    EXPECT_EQ(s[cfSecond].Values, std::vector<int>{0});
    EXPECT_EQ(s[cfMinute].Values, std::vector<int>{30});
    EXPECT_EQ(s[cfHour].Values, std::vector<int>{8});
    for (int k = cfDay; k <= cfYear; ++k) {
        EXPECT_TRUE(s[k].Values.empty());
        EXPECT_EQ(s[k].MinValue, ChronFieldBounds[k].low);
        EXPECT_EQ(s[k].MaxValue, ChronFieldBounds[k].high);
        EXPECT_EQ(s[k].Step, 1);
    }
    // Fields after the seventh are ignored.
    EXPECT_EQ(chrontest::Parse("1 2 3 4 5 6 2030 junk")[cfYear].Values, std::vector<int>{2030});
}

TEST(ParseChronSchedule, AllFieldsPinnedIsNotAPlanButReplacesTheEntries) {
    TChronSchedule s = chrontest::Parse("1 2 3 4 5 6 2030");
    EXPECT_EQ(ConvertErrorOf([&] { ParseChronSchedule("? ? ? ? ? ? ?", s); }),
              "Schedule is not in valid CRON format");
    for (const TChronEntry& entry : s) EXPECT_TRUE(entry.Relative && entry.Step == 0);
    // One field with a step is a plan.
    EXPECT_NO_THROW(chrontest::Parse("? ? ? ? ? ? ?/1"));
}

TEST(ParseChronSchedule, AnUnreadableFieldKeepsItAndTheFieldsAfterIt) {
    TChronSchedule s = chrontest::Parse("1 2 3 4 5 6 2030");
    EXPECT_THROW(ParseChronSchedule("7 8 X 1 1 1 2031", s), EConvertError);
    EXPECT_EQ(s[cfSecond].Values, std::vector<int>{7});
    EXPECT_EQ(s[cfMinute].Values, std::vector<int>{8});
    EXPECT_EQ(s[cfHour].Values, std::vector<int>{3});
    EXPECT_EQ(s[cfYear].Values, std::vector<int>{2030});
}

TEST(NextChronTime, ListedValuesOutOfBounds) {
    const TDateTime from = chrontest::At("2024-06-15 10:20:30");
    // A second, minute or hour out of bounds cannot make a moment.
    EXPECT_EQ(ConvertErrorOf(
                  [&] { NextChronTime(chrontest::Parse("70 * * * * * *"), from, TDateTime(), TDateTime()); }),
              "Invalid argument to time encode");
    EXPECT_THROW(NextChronTime(chrontest::Parse("0 0 24 * * * *"), from, TDateTime(), TDateTime()),
                 EConvertError);
    // A day or month out of bounds is an invalid date, passed over. The
    // list's MinValue stops at the high bound, and a reset below a month that
    // moved on starts the day there: day 40 fires on the 31st.
    EXPECT_EQ(chrontest::Chain(chrontest::Parse("0 0 0 40 * * *"), from, 2),
              (std::vector<std::string>{"2024-07-31 00:00:00", "2024-08-31 00:00:00"}));
    EXPECT_EQ(chrontest::Chain(chrontest::Parse("0 0 0 15,40 13,7 * *"), from, 2),
              (std::vector<std::string>{"2024-07-15 00:00:00", "2025-07-15 00:00:00"}));
}

struct AlignCase {
    TChronEntry entry;
    std::int64_t v;
    std::int64_t align;
    std::int64_t next;
};

TEST(TChronEntryHelper, AlignsAndMovesOnByKindOfEntry) {
    const AlignCase cases[] = {
        {{0, 59, 5, true, {}}, 57, 2, 2},     // relative: wraps modulo the span
        {{0, 59, 5, true, {}}, 10, 15, 15},   // relative: next = align
        {{0, 23, 25, true, {}}, 10, 11, 11},  // an hour step of 25 counts modulo 24
        {{0, 59, 0, true, {}}, 42, 42, 42},   // step 0 pins the value
        {{1, 20, 1, false, {1, 5, 20}}, 5, 5, 20},
        {{1, 20, 1, false, {1, 5, 20}}, 21, 1, 1},
        {{0, 59, 15, false, {}}, 17, 30, 30},
        {{0, 59, 15, false, {}}, 45, 45, 0},  // 60 is above the bound: back to MinValue
        {{10, 20, 5, false, {}}, 9, 10, 10},
        {{10, 20, 5, false, {}}, 21, 10, 10},
        // An entry that was never parsed has no step; no division by it.
        {{0, 0, 0, false, {}}, 5, 0, 0},
    };
    for (const AlignCase& c : cases) {
        EXPECT_EQ(TChronEntryHelper::AlignValue(c.entry, c.v), c.align) << "v " << c.v;
        EXPECT_EQ(TChronEntryHelper::FirstValue(c.entry, c.v), c.align) << "v " << c.v;
        EXPECT_EQ(TChronEntryHelper::NextValue(c.entry, c.v), c.next) << "v " << c.v;
    }
}

}  // namespace
