// prefetchctl plan, run as a real process: its plain output is what scripts
// read, so the exact lines, the warnings and the exit codes are pinned here.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "rtl/DateTime.h"
#include "support/TestSupport.h"

namespace {

std::string ToolPath() {
    std::string path = "Z:" PREFETCHCTL_EXE;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

testsupport::ProcessResult RunTool(const std::string& arguments) {
    return testsupport::RunProcess("\"" + ToolPath() + "\" " + arguments, 30000);
}

struct ToolCase {
    const char* arguments;
    unsigned long exitCode;
    const char* out;
    const char* err;  // all of standard error
};

void RunCases(const ToolCase* begin, const ToolCase* end) {
    for (const ToolCase* c = begin; c != end; ++c) {
        const testsupport::ProcessResult result = RunTool(c->arguments);
        EXPECT_EQ(result.exitCode, c->exitCode) << c->arguments;
        EXPECT_EQ(result.out, c->out) << c->arguments;
        EXPECT_EQ(result.err, c->err) << c->arguments;
    }
}

TEST(PrefetchctlPlan, PrintsTheCronTextAndEachTriggerTimeWithItsWeekdayAndDistance) {
    const ToolCase cases[] = {
        {"plan 3900 --from \"2024-06-15 10:00:00\" --count 3", 0,
         "? ?/5 ?/1\r\n"
         "2024-06-15 11:05:00 Sat, in 1 h 5 min\r\n"
         "2024-06-15 12:10:00 Sat, in 2 h 10 min\r\n"
         "2024-06-15 13:15:00 Sat, in 3 h 15 min\r\n",
         ""},
        // The milliseconds of --from are dropped from the times; the
        // distance is rounded to the second.
        {"plan 3900 --from \"2024-06-15 10:20:30.500\" --count 1", 0,
         "? ?/5 ?/1\r\n2024-06-15 11:25:30 Sat, in 1 h 5 min\r\n", ""},
        // Five by default; none ends the list; days in the distance.
        {"plan \"0 0 0 1 1 * 2025\" --from \"2024-06-15 10:20:30\"", 0,
         "0 0 0 1 1 * 2025\r\n2025-01-01 00:00:00 Wed, in 199 d 13 h 39 min 30 s\r\nnone\r\n", ""},
        {"plan \"0 30 8 * * 1-5 *\" --from \"2024-06-15 10:20:30\" --count 2", 0,
         "0 30 8 * * 1-5 *\r\n"
         "2024-06-17 08:30:00 Mon, in 1 d 22 h 9 min 30 s\r\n"
         "2024-06-18 08:30:00 Tue, in 2 d 22 h 9 min 30 s\r\n",
         ""},
        {"plan \"0 30 8 * * 1-5 *\" --from \"2024-06-15 10:20:30\" --count 0", 0, "0 30 8 * * 1-5 *\r\n", ""},
        // A whole day is an interval the fields hold: no warning.
        {"plan 86400 --from \"2024-06-15 10:00:00\" --count 1", 0,
         "? ? ?/24\r\n2024-06-16 10:00:00 Sun, in 1 d\r\n", ""},
    };
    RunCases(std::begin(cases), std::end(cases));
}

TEST(PrefetchctlPlan, WarnsAboutAPlanThatFiresEverySecondOrWhoseStepWraps) {
    const ToolCase cases[] = {
        {"plan \"* * * * * * *\" --from \"2024-06-15 10:20:30.500\" --start \"2024-06-15 11:00:00\" --end "
         "\"2024-06-15 11:00:02\"",
         0,
         "* * * * * * *\r\n2024-06-15 11:00:01 Sat, in 39 min 31 s\r\n2024-06-15 11:00:02 Sat, in 39 min 32 s\r\n"
         "none\r\n",
         "prefetchctl plan: warning: the plan fires every second (2024-06-15 11:00:01, then 2024-06-15 "
         "11:00:02)\r\n"},
        // A relative hour step counts modulo 24: this CRON text fires hourly.
        {"plan \"? ? ?/25 * * * *\" --from \"2024-06-15 10:00:00\" --count 1", 0,
         "? ? ?/25 * * * *\r\n2024-06-15 11:00:00 Sat, in 1 h\r\n",
         "prefetchctl plan: warning: hour field: the step 25 wraps past the field's 24 values and counts as "
         "1\r\n"},
        {"plan \"*/100 * * * * * *\" --from \"2024-06-15 10:00:30\" --count 1", 0,
         "*/100 * * * * * *\r\n2024-06-15 10:01:00 Sat, in 30 s\r\n",
         "prefetchctl plan: warning: second field: the step 100 is larger than the range 0-59, so only 0 "
         "matches\r\n"},
    };
    RunCases(std::begin(cases), std::end(cases));
}

TEST(PrefetchctlPlan, ErrorsNameTheFieldOrTheOptionAndExitWith2) {
    const ToolCase cases[] = {
        {"plan \"? ? ? ? ? ? ?\" --from \"2024-06-15 10:20:30\"", 2, "",
         "prefetchctl plan: Schedule is not in valid CRON format\r\n"},
        {"plan \"0 MON\" --from \"2024-06-15 10:20:30\"", 2, "",
         "prefetchctl plan: minute field: 'MON' is not a valid integer value\r\n"},
        {"plan \"0 0 0 * * MON *\"", 2, "",
         "prefetchctl plan: weekday field: 'MON' is not a valid integer value\r\n"},
        // The scheduler would fail only when it composes a time.
        {"plan \"70 * * * * * *\" --from \"2024-06-15 10:20:30\"", 2, "",
         "prefetchctl plan: second field: 70 is outside 0-59\r\n"},
        {"plan", 2, "", "prefetchctl plan: no PLAN given\r\n"},
        {"plan 3900 60", 2, "", "prefetchctl plan: unexpected argument \"60\"\r\n"},
        {"plan 3900 --from tomorrow", 2, "",
         "prefetchctl plan: --from: \"tomorrow\" is not a date-time of the form YYYY-MM-DD hh:mm:ss[.zzz]\r\n"},
        {"plan 3900 --count -1", 2, "",
         "prefetchctl plan: --count: \"-1\" is not a count (a whole number, 0 or more)\r\n"},
        {"plan 3900 --count 99999999999", 2, "",
         "prefetchctl plan: --count: \"99999999999\" is more than the largest count, 2147483647\r\n"},
        // What the library reads, but not as written.
        {"plan \"\"", 2, "", "prefetchctl plan: PLAN is empty (the library would take it as 3600, every hour)\r\n"},
        {"plan 0", 2, "",
         "prefetchctl plan: the interval 0 is not 1 second or more (the library would store an empty CRON text, "
         "which fires every second; \"* * * * * * *\" says that)\r\n"},
        {"plan -5", 2, "",
         "prefetchctl plan: the interval -5 is not 1 second or more (the library would store an empty CRON "
         "text, which fires every second; \"* * * * * * *\" says that)\r\n"},
        {"plan 86401", 2, "",
         "prefetchctl plan: the interval 86401 is more than 86400 seconds (a day): its hour step would wrap "
         "past 24 and fire far sooner (a CRON text names longer periods)\r\n"},
        {"plan 4294967296", 2, "",
         "prefetchctl plan: the interval 4294967296 is more than 86400 seconds (a day): its hour step would "
         "wrap past 24 and fire far sooner (a CRON text names longer periods)\r\n"},
        {"plan \"1 2 3\"", 2, "",
         "prefetchctl plan: \"1 2 3\" has 3 fields; a CRON text has seven: second minute hour day month "
         "weekday year\r\n"},
    };
    RunCases(std::begin(cases), std::end(cases));
}

TEST(PrefetchctlPlan, FromDefaultsToNow) {
    const TDateTime before = Now().WithoutMilliseconds();
    const testsupport::ProcessResult result = RunTool("plan 3900 --count 2");
    const TDateTime after = Now();
    ASSERT_EQ(result.exitCode, 0u) << result.err;
    const std::vector<std::string> lines = testsupport::SplitCrLfLines(result.out);
    ASSERT_EQ(lines.size(), 3u) << result.out;
    EXPECT_EQ(lines[0], "? ?/5 ?/1");
    TDateTime first;
    ASSERT_TRUE(TDateTime::TryParse(lines[1].substr(0, 19), first)) << lines[1];
    EXPECT_GE(first.Milliseconds(), before.AddSeconds(3900).Milliseconds());
    EXPECT_LE(first.Milliseconds(), after.AddSeconds(3900).Milliseconds());
    EXPECT_EQ(lines[1].substr(19 + 4), ", in 1 h 5 min");
    EXPECT_EQ(lines[2].substr(19 + 4), ", in 2 h 10 min");
}

}  // namespace
