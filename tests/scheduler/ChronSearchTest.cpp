// The next-time search on fixed plans: the reference table of results, the
// plans that used to cycle or go back in time, start and end times, and the
// bound on plans that mix relative fields with others.
#include "ChronTestSupport.h"
#include "rtl/Exceptions.h"

using chrontest::At;
using chrontest::Chain;
using chrontest::Parse;

namespace {

struct SearchCase {
    const char* plan;
    const char* from;
    std::vector<std::string> expected;  // successive results; "none" ends a chain
};

void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << "\"" << c.plan << "\" from " << c.from;
}

class NextChronTimeTable : public testing::TestWithParam<SearchCase> {};

TEST_P(NextChronTimeTable, GivesSuccessiveResults) {
    const SearchCase& c = GetParam();
    EXPECT_EQ(Chain(Parse(c.plan), At(c.from), c.expected.size()), c.expected);
}

const SearchCase kReferenceTable[] = {
    {"? ?/5 ?/1",
     "2024-06-15 10:00:00",
     {"2024-06-15 11:05:00", "2024-06-15 12:10:00", "2024-06-15 13:15:00"}},
    {"? ?/5 ?/1", "2024-06-15 10:57:30", {"2024-06-15 12:02:30", "2024-06-15 13:07:30"}},
    {"? ?/5 ?/1", "2024-06-30 23:57:30", {"2024-07-01 01:02:30", "2024-07-01 02:07:30"}},
    {"? ?/5 ?/1", "2024-12-31 23:30:00", {"2025-01-01 00:35:00", "2025-01-01 01:40:00"}},
    {"? ?/5 ?/1", "2024-06-15 10:20:30.500", {"2024-06-15 11:25:30"}},
    {"? ? ?/1", "2024-12-31 23:30:00", {"2025-01-01 00:30:00"}},
    {"? ? ?/24", "2024-06-15 10:00:00", {"2024-06-16 10:00:00", "2024-06-17 10:00:00"}},
    {"? ? ?/25", "2024-06-15 10:00:00", {"2024-06-15 11:00:00"}},
    {"?/30 ?/1", "2024-06-15 10:00:00", {"2024-06-15 10:01:30", "2024-06-15 10:03:00"}},
    {"", "2024-06-15 10:20:30", {"2024-06-15 10:20:31", "2024-06-15 10:20:32"}},
    {"0 0 9 * * * *", "2024-06-15 10:20:30", {"2024-06-16 09:00:00"}},
    {"0 */15 * * * * *",
     "2024-06-15 10:20:30",
     {"2024-06-15 10:30:00", "2024-06-15 10:45:00", "2024-06-15 11:00:00"}},
    {"0 30 8 * * 1-5 *", "2024-06-15 10:20:30", {"2024-06-17 08:30:00", "2024-06-18 08:30:00"}},
    {"0 0 9,17 * * * *", "2024-06-15 10:20:30", {"2024-06-15 17:00:00", "2024-06-16 09:00:00"}},
    {"0 0 0 31 * * *",
     "2024-06-15 10:20:30",
     {"2024-07-31 00:00:00", "2024-08-31 00:00:00", "2024-10-31 00:00:00"}},
    {"0 0 0 29 2 * *", "2024-06-15 10:20:30", {"2028-02-29 00:00:00", "2032-02-29 00:00:00"}},
    {"0 0 0 1-15 * * *", "2024-06-15 10:20:30", {"2024-07-01 00:00:00", "2024-07-02 00:00:00"}},
    {"0 0 0 10-20/5 * * *",
     "2024-06-15 10:20:30",
     {"2024-06-20 00:00:00", "2024-07-10 00:00:00", "2024-07-15 00:00:00"}},
    {"0 0 12 ? * * *", "2024-06-15 10:20:30", {"2024-06-15 12:00:00", "2024-07-15 12:00:00"}},
    {"0 0 0 ? * * *", "2024-01-31 10:00:00", {"2024-02-02 00:00:00", "2024-03-02 00:00:00"}},
    {"0 0 0 1 ?/5 * *", "2024-06-15 10:20:30", {"2024-11-01 00:00:00", "2025-04-01 00:00:00"}},
    {"0 0 9 * * ?/7 *", "2024-06-16 10:00:00", {"2024-06-17 09:00:00"}},
    {"0 0 0 * * ?/2 *", "2024-06-15 10:20:30", {"none"}},
    {"0 0 0 1 1 * 2025", "2024-06-15 10:20:30", {"2025-01-01 00:00:00", "none"}},
    {"1,2,3,3 * * * * * *",
     "2024-06-15 10:20:30",
     {"2024-06-15 10:21:01", "2024-06-15 10:21:02", "2024-06-15 10:21:03", "2024-06-15 10:22:01"}},
    // Forms around the table: a star anywhere wins, the reference second is
    // never returned, a single number with a step is that number.
    {"5,* * * * * * *", "2024-06-15 10:20:30", {"2024-06-15 10:20:31"}},
    {"* * * * * * *", "2024-06-15 10:20:30", {"2024-06-15 10:20:31"}},
    {"5/2 * * * * * *", "2024-06-15 10:20:30", {"2024-06-15 10:21:05", "2024-06-15 10:22:05"}},
    // A relative day wrapping in December: into a month that is not relative
    // the carry takes the next allowed month; into a pinned relative month it
    // makes month 0, which no later month follows, and the search ends.
    {"0 0 0 ?/10 * * *", "2024-12-25 10:00:00", {"2025-01-04 00:00:00", "2025-01-14 00:00:00"}},
    {"0 0 0 ?/10 ? * *", "2024-12-25 10:00:00", {"none"}},
    // Plans that cycled for ever or went back before the reference.
    {"0 0 0 30,31 * * *",
     "2025-01-31 00:00:00",
     {"2025-03-30 00:00:00", "2025-03-31 00:00:00", "2025-04-30 00:00:00"}},
    {"0 0 0 */10 * 7 *", "2024-06-17 10:00:00", {"2024-07-21 00:00:00", "2024-08-11 00:00:00"}},
    {"0 0 0 1-7 * 5 *", "2024-06-17 10:00:00", {"2024-07-05 00:00:00", "2024-08-02 00:00:00"}},
    {"0 0 0 29 2 1 *", "2024-06-15 10:20:30", {"2044-02-29 00:00:00", "2072-02-29 00:00:00"}},
    {"0 0 0 31 2 * *", "2024-06-15 10:20:30", {"none"}},
};

INSTANTIATE_TEST_SUITE_P(ReferenceTable, NextChronTimeTable, testing::ValuesIn(kReferenceTable));

}  // namespace

namespace {

TEST(NextChronTime, StartsStrictlyAfterTheStartTimeAndStopsAtTheEndTime) {
    const TDateTime from = At("2024-06-15 10:20:30");
    const TChronSchedule quarter = Parse("0 */15 * * * * *");
    EXPECT_EQ(Chain(quarter, from, 2, At("2024-06-15 11:00:00")),
              (std::vector<std::string>{"2024-06-15 11:15:00", "2024-06-15 11:30:00"}));
    EXPECT_EQ(Chain(quarter, from, 1, At("2024-06-15 11:00:00.500")),
              std::vector<std::string>{"2024-06-15 11:15:00"});
    // A start time before from changes nothing.
    EXPECT_EQ(Chain(quarter, from, 1, At("2024-06-15 09:00:00")),
              std::vector<std::string>{"2024-06-15 10:30:00"});
    // A match at the end time is still in; the one after it is not.
    EXPECT_EQ(Chain(quarter, from, 3, TDateTime(), At("2024-06-15 10:45:00")),
              (std::vector<std::string>{"2024-06-15 10:30:00", "2024-06-15 10:45:00", "none"}));
    EXPECT_EQ(Chain(quarter, from, 1, TDateTime(), At("2024-06-15 10:20:00")),
              std::vector<std::string>{"none"});
    // A relative plan counts from the start time.
    EXPECT_EQ(Chain(Parse("? ?/5 ?/1"), At("2024-06-15 10:00:00"), 1, At("2024-06-15 12:00:00")),
              std::vector<std::string>{"2024-06-15 13:05:00"});
}

TEST(NextChronTime, AScheduleThatWasNeverParsedHasNoTime) {
    const TChronSchedule empty{};
    EXPECT_TRUE(NextChronTime(empty, At("2024-06-15 10:20:30"), TDateTime(), TDateTime()).IsZero());
}

}  // namespace
