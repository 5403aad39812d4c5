// prefetchctl plan, run as a real process: its plain output is what scripts
// read, so the exact lines, the warnings and the exit codes are pinned here,
// and its reading of a plan is compared with the scheduler's own.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "scheduler/f_Scheduler.h"
#include "support/TestSupport.h"

namespace {

// The macro has to be a string literal, since it is joined to "Z:" at compile time, and its path
// must not bring a drive letter of its own. Slashes are turned round to give the path its Windows
// form.
std::string ToolPath() {
    std::string path = "Z:" PREFETCHCTL_EXE;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// The quotes keep a tool path with blanks in one piece. The arguments go into the command line as
// they are, so a case whose plan or date-time contains blanks must bring its own quotes.
testsupport::ProcessResult RunTool(const std::string& arguments) {
    return testsupport::RunProcess("\"" + ToolPath() + "\" " + arguments, 30000);
}

// One run of the tool and all that it must produce. Both streams are compared whole, line ends
// included, so an empty err also states that the run gives no warning.
struct ToolCase {
    const char* arguments;
    unsigned long exitCode;
    const char* out;
    const char* err;  // all of standard error
};

// Uses EXPECT throughout, so one failing case does not hide the ones after it; the arguments are
// printed with each failure to tell which run it was.
void RunCases(const ToolCase* begin, const ToolCase* end) {
    for (const ToolCase* c = begin; c != end; ++c) {
        const testsupport::ProcessResult result = RunTool(c->arguments);
        EXPECT_EQ(result.exitCode, c->exitCode) << c->arguments;
        EXPECT_EQ(result.out, c->out) << c->arguments;
        EXPECT_EQ(result.err, c->err) << c->arguments;
    }
}

TEST(PrefetchctlPlan, PrintsTheCronTextAndEachTriggerTimeWithItsWeekdayAndDistance) {
    // The start date, 2024-06-15, is a Saturday, which the weekday cases depend on: "1-5" skips to
    // Monday the 17th at 08:30:00, and from 10:20:30 that is 1 d 22 h 9 min 30 s. In the first
    // case 3900 s are 1 h 5 min, hence the steps 5 and 1 in the CRON text and times 65 minutes
    // apart. The plan for 2025 has a single time, so "none" follows it before the default of five
    // is reached.
    const ToolCase cases[] = {
        {"plan 3900 --from \"2024-06-15 10:00:00\" --count 3", 0,
         "? ?/5 ?/1 * * * *\r\n"
         "2024-06-15 11:05:00 Sat, in 1 h 5 min\r\n"
         "2024-06-15 12:10:00 Sat, in 2 h 10 min\r\n"
         "2024-06-15 13:15:00 Sat, in 3 h 15 min\r\n",
         ""},
        // The milliseconds of --from are dropped from the times; the
        // distance is rounded to the second.
        {"plan 3900 --from \"2024-06-15 10:20:30.500\" --count 1", 0,
         "? ?/5 ?/1 * * * *\r\n2024-06-15 11:25:30 Sat, in 1 h 5 min\r\n", ""},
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
         "? ? ?/24 * * * *\r\n2024-06-16 10:00:00 Sun, in 1 d\r\n", ""},
    };
    RunCases(std::begin(cases), std::end(cases));
}

// Where the library's reading is not what the text seems to say, the
// reading is shown with a warning in words; the exit code stays 0.
TEST(PrefetchctlPlan, ShowsASurprisingReadingWithAWarningInWords) {
    // Two times are enough to show the spacing of a plan, which is what most of these warnings are
    // about. The fixed start makes the printed times and distances repeatable.
    const char kFrom[] = " --from \"2024-06-15 10:20:30\" --count 2";
    // Shared by the cases that come down to firing each second. Where a case has a warning of its
    // own, this one is appended, because the order of the warnings is pinned too.
    const std::string everySecond =
        "prefetchctl plan: warning: the plan fires every second (2024-06-15 10:20:31, then 2024-06-15 "
        "10:20:32)\r\n";
    const std::string secondByTwo =
        "* * * * * * *\r\n2024-06-15 10:20:31 Sat, in 1 s\r\n2024-06-15 10:20:32 Sat, in 2 s\r\n";
    // Holds std::string, not const char* as ToolCase does, because some expected errors are put
    // together from the shared text above. The plan is written as it stands on the command line,
    // with its quotes where it needs them. Two cases to keep apart: 90000 s are 25 hours, and the
    // hour step 25 acts as 1, so the plan fires hourly; 86401 s become "?/1 ? ?/24", where the day
    // is lost and the step of one second is left, so the times are one second apart.
    const struct {
        std::string plan;
        std::string out;
        std::string err;
    } cases[] = {
        {"\"* *\"", secondByTwo,
         "prefetchctl plan: warning: \"* *\" has 2 of the seven fields (second minute hour day month weekday "
         "year): the library fills the other 5 with \"*\" and reads \"* * * * * * *\"\r\n" +
             everySecond},
        {"\"30,42 * *\"",
         "30,42 * * * * * *\r\n2024-06-15 10:20:42 Sat, in 12 s\r\n2024-06-15 10:21:30 Sat, in 1 min\r\n",
         "prefetchctl plan: warning: \"30,42 * *\" has 3 of the seven fields (second minute hour day month "
         "weekday year): the library fills the other 4 with \"*\" and reads \"30,42 * * * * * *\"\r\n"},
        {"\"?/60 4\"",
         "?/60 4 * * * * *\r\n2024-06-15 11:04:30 Sat, in 44 min\r\n2024-06-15 12:04:30 Sat, in 1 h 44 "
         "min\r\n",
         "prefetchctl plan: warning: \"?/60 4\" has 2 of the seven fields (second minute hour day month "
         "weekday "
         "year): the library fills the other 5 with \"*\" and reads \"?/60 4 * * * * *\"\r\n"},
        {"\"0 8,17,41\"",
         "0 8,17,41 * * * * *\r\n2024-06-15 10:41:00 Sat, in 20 min 30 s\r\n2024-06-15 11:08:00 Sat, in 47 "
         "min 30 s\r\n",
         "prefetchctl plan: warning: \"0 8,17,41\" has 2 of the seven fields (second minute hour day month "
         "weekday year): the library fills the other 5 with \"*\" and reads \"0 8,17,41 * * * * *\"\r\n"},
        {"\"\"", "? ? ?/1 * * * *\r\n2024-06-15 11:20:30 Sat, in 1 h\r\n2024-06-15 12:20:30 Sat, in 2 h\r\n",
         "prefetchctl plan: warning: an empty PLAN is taken as 3600: every hour\r\n"},
        // Blanks are no empty plan: no field at all, so every field is "*".
        {"\"  \"", secondByTwo,
         "prefetchctl plan: warning: \"  \" has no fields (second minute hour day month weekday year): the "
         "library fills the other 7 with \"*\" and reads \"* * * * * * *\"\r\n" +
             everySecond},
        {"0", secondByTwo,
         "prefetchctl plan: warning: the interval 0 is not 1 second or more: the library stores an empty "
         "CRON "
         "text, which it reads as \"* * * * * * *\", every second\r\n" +
             everySecond},
        {"-5", secondByTwo,
         "prefetchctl plan: warning: the interval -5 is not 1 second or more: the library stores an empty "
         "CRON "
         "text, which it reads as \"* * * * * * *\", every second\r\n" +
             everySecond},
        // A day and an hour lose the day: the hour step 25 counts as 1.
        {"90000",
         "? ? ?/25 * * * *\r\n2024-06-15 11:20:30 Sat, in 1 h\r\n2024-06-15 12:20:30 Sat, in 2 h\r\n",
         "prefetchctl plan: warning: the interval 90000 (1 d 1 h) is more than a day, and the CRON text the "
         "library makes of it, \"? ? ?/25\", has no field for days: the days are lost, and it fires as the "
         "times below show, not every 90000 s\r\n"
         "prefetchctl plan: warning: hour field: the step 25 wraps past the field's 24 values and counts as "
         "1\r\n"},
        {"86401",
         "?/1 ? ?/24 * * * *\r\n2024-06-15 10:20:31 Sat, in 1 s\r\n2024-06-15 10:20:32 Sat, in 2 s\r\n",
         "prefetchctl plan: warning: the interval 86401 (1 d 1 s) is more than a day, and the CRON text the "
         "library makes of it, \"?/1 ? ?/24\", has no field for days: the days are lost, and it fires as the "
         "times below show, not every 86401 s\r\n" +
             everySecond},
        {"\"0 0 0 31 2 * *\"", "0 0 0 31 2 * *\r\nnone\r\n",
         "prefetchctl plan: warning: the plan never fires: no time after 2024-06-15 10:20:30 matches all its "
         "fields\r\n"},
        {"\"0 0 0 1 1 * 2025 x y\"",
         "0 0 0 1 1 * 2025\r\n2025-01-01 00:00:00 Wed, in 199 d 13 h 39 min 30 s\r\nnone\r\n",
         "prefetchctl plan: warning: \"0 0 0 1 1 * 2025 x y\" has 9 fields: the library reads the first "
         "seven "
         "and ignores \"x y\"\r\n"},
        // A relative hour step counts modulo 24: this CRON text fires hourly.
        {"\"? ? ?/25 * * * *\"",
         "? ? ?/25 * * * *\r\n2024-06-15 11:20:30 Sat, in 1 h\r\n2024-06-15 12:20:30 Sat, in 2 h\r\n",
         "prefetchctl plan: warning: hour field: the step 25 wraps past the field's 24 values and counts as "
         "1\r\n"},
        {"\"*/100 * * * * * *\"",
         "*/100 * * * * * *\r\n2024-06-15 10:21:00 Sat, in 30 s\r\n2024-06-15 10:22:00 Sat, in 1 min 30 "
         "s\r\n",
         "prefetchctl plan: warning: second field: the step 100 is larger than the range 0-59, so only 0 "
         "matches\r\n"},
    };
    // The error text is compared whole, so a missing warning fails a case just as an additional
    // one does. The exit code must be 0 in all of them: a warning alone does not make a script's
    // call fail.
    for (const auto& c : cases) {
        const testsupport::ProcessResult result = RunTool("plan " + c.plan + kFrom);
        EXPECT_EQ(result.exitCode, 0u) << c.plan << "\n" << result.err;
        EXPECT_EQ(result.out, c.out) << c.plan;
        EXPECT_EQ(result.err, c.err) << c.plan;
    }
    // An end time that leaves no time is told apart from a plan that never fires.
    const testsupport::ProcessResult cut =
        RunTool("plan \"0 0 0 1 1 * 2025\" --from \"2024-06-15 10:20:30\" --end \"2024-12-01 00:00:00\"");
    // The only time of this plan is 2025-01-01, a month after the end time. The list is therefore
    // empty and the output ends in "none", as it does for 31 February, and only the warning tells
    // the two apart.
    EXPECT_EQ(cut.exitCode, 0u);
    EXPECT_EQ(cut.out, "0 0 0 1 1 * 2025\r\nnone\r\n");
    EXPECT_EQ(cut.err,
              "prefetchctl plan: warning: the plan has no time between 2024-06-15 10:20:30 and its end time "
              "2024-12-01 00:00:00\r\n");
}

TEST(PrefetchctlPlan, RefusesWhatTheLibraryRefusesWithItsReasonAndTheField) {
    // Each refusal leaves standard output empty, so a script that reads it gets no half-finished
    // list, and exits with 2. Some cases omit --from, so their messages must not depend on the
    // current time. In the last case 9223372036854775807 s are divided by 3600, which gives the
    // 2562047788015215 hours that the message quotes: the number in it is not the one the user
    // typed.
    const ToolCase cases[] = {
        {"plan \"? ? ? ? ? ? ?\" --from \"2024-06-15 10:20:30\"", 2, "",
         "prefetchctl plan: Schedule is not in valid CRON format (every field is \"?\" without a step: the "
         "plan "
         "would never move on from its first time)\r\n"},
        {"plan \"0 MON\" --from \"2024-06-15 10:20:30\"", 2, "",
         "prefetchctl plan: minute field: 'MON' is not a valid integer value\r\n"},
        {"plan \"0 0 0 * * MON *\"", 2, "",
         "prefetchctl plan: weekday field: 'MON' is not a valid integer value (weekdays are numbered 1 = "
         "Monday to 7 = Sunday)\r\n"},
        {"plan \"0 0 0 * JAN * *\"", 2, "",
         "prefetchctl plan: month field: 'JAN' is not a valid integer value (months are numbered 1 = January "
         "to 12 = December)\r\n"},
        // The scheduler takes these, and fails only when it composes a time.
        {"plan \"70 * * * * * *\" --from \"2024-06-15 10:20:30\"", 2, "",
         "prefetchctl plan: second field: 70 is outside 0-59: the library takes the text, but its search for "
         "a "
         "time fails on that value and ends the event (Invalid argument to time encode)\r\n"},
        {"plan \"0 0 20-25 * * * *\"", 2, "",
         "prefetchctl plan: hour field: 25 is outside 0-23: the library takes the text, but its search for a "
         "time fails on that value and ends the event (Invalid argument to time encode)\r\n"},
        // Too large for the relative hour field.
        {"plan 9223372036854775807", 2, "",
         "prefetchctl plan: hour field: '2562047788015215' is not a valid integer value\r\n"},
    };
    RunCases(std::begin(cases), std::end(cases));
}

// Mistakes in the options are usage errors, worded as every command words them.
TEST(PrefetchctlPlan, ABadOptionIsAUsageError) {
    // Only the arguments and the message vary here; the exit code 2 and the empty standard output
    // are common to all cases and are checked in the loop. The counts -1 and 99999999999 lie on
    // either side of the accepted range.
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"plan", "prefetchctl plan: no PLAN given"},
        {"plan 3900 60", "prefetchctl plan: unexpected argument \"60\""},
        {"plan 3900 --from tomorrow",
         "prefetchctl plan: option --from takes a date-time of the form YYYY-MM-DD hh:mm:ss[.zzz], not "
         "\"tomorrow\""},
        {"plan 3900 --count -1",
         "prefetchctl plan: option --count takes a count from 0 to 2147483647, not \"-1\""},
        {"plan 3900 --count 99999999999",
         "prefetchctl plan: option --count takes a count from 0 to 2147483647, not \"99999999999\""},
        {"plan 3900 --end", "prefetchctl plan: option --end needs a value"},
    };
    for (const auto& c : cases) {
        const testsupport::ProcessResult result = RunTool(c.arguments);
        EXPECT_EQ(result.exitCode, 2u) << c.arguments;
        EXPECT_EQ(result.out, "") << c.arguments;
        // A search with rfind from position 0 succeeds only at the very start of the text. This
        // pins the message and the beginning of the usage that follows it, while the rest of the
        // usage can change without touching this test.
        EXPECT_EQ(result.err.rfind(std::string(c.message) + "\r\nusage:\r\n  prefetchctl plan PLAN", 0), 0u)
            << c.arguments << "\n"
            << result.err;
    }
}

// The library's reading of a plan, in this process: its conversion, its
// parser and its search, as an event's schedule runs them.
struct LibraryReading {
    // Empty when the library accepted the plan; the test below uses that to choose which checks
    // apply. When it is set, schedule and times may be partly filled and are not compared.
    std::string error;  // the library's refusal
    TChronSchedule schedule{};
    std::vector<std::string> times;
};

// Converts an interval to CRON text, parses it, then feeds each time found back in as the start of
// the next search. A zero time means that nothing is left, so times can hold fewer than count
// entries. The try block covers the search as well as the parser, because a plan such as "70 * * *
// * * *" passes the parser and fails only when a time is composed.
LibraryReading ReadAsTheLibraryDoes(const std::string& plan, TDateTime from, int count) {
    LibraryReading reading;
    try {
        ParseChronSchedule(TSchedule::IntervalToChron(plan), reading.schedule);
        TDateTime t = from;
        for (int i = 0; i < count; ++i) {
            t = NextChronTime(reading.schedule, t, TDateTime(), TDateTime());
            if (t.IsZero()) break;
            reading.times.push_back(t.ToString());
        }
    } catch (const Exception& e) {
        reading.error = e.Message();
    }
    return reading;
}

// Whatever the text, the tool shows the library's reading: the seven fields
// it prints parse to the library's schedule, its times are the library's,
// and it refuses exactly what the library refuses, with the library's words.
TEST(PrefetchctlPlan, ReadsEveryPlanAsTheLibraryReadsIt) {
    // Accepted and refused plans are mixed on purpose: no expected result is written down, since
    // the library's own reading decides each time what the tool must do. A new plan needs just one
    // more entry, but it must not contain a double quote, as the loop wraps it in quotes for the
    // command line.
    const char* const plans[] = {
        "* *",
        "30,42 * *",
        "?/60 4",
        "0 8,17,41",
        "",
        "  ",
        "0",
        "-5",
        "+7",
        "3900",
        "86400",
        "86401",
        "90000",
        "172800",
        "1000000",
        "4294967296",
        "9223372036854775807",
        "99999999999999999999",
        "0 0 0 31 2 * *",
        "0 0 0 29 2 * *",
        "* * * * * * *",
        "0 30 8 * * 1-5 *",
        "0 0 12 * * 7 2024-2025",
        "*/15 * * * * * *",
        "10-40/10 * * * * * *",
        "5,1,3 ? ?/2",
        "? ? ? ? ? ? ?",
        "?/0 ?/0",
        "0 0 0 * * MON *",
        "70 * * * * * *",
        "0 60",
        "0 0 24",
        "0 0 0 32 * * *",
        "0 0 0 * 13 * *",
        "0 0 0 * * 0 *",
        "1-5/0",
        "0 0 0 1 1 * 2025 x",
        "a",
        ",",
        "1,,2",
        "*/100",
    };
    const char kFrom[] = "2024-06-15 10:20:30";
    TDateTime from;
    ASSERT_TRUE(TDateTime::TryParse(kFrom, from));
    // Given to both the library and the tool, since the two lists of times are compared for
    // equality, length included.
    constexpr int kCount = 4;
    for (const char* plan : plans) {
        const LibraryReading library = ReadAsTheLibraryDoes(plan, from, kCount);
        const testsupport::ProcessResult tool = RunTool("plan \"" + std::string(plan) + "\" --from \"" +
                                                        kFrom + "\" --count " + std::to_string(kCount));
        if (!library.error.empty()) {
            EXPECT_EQ(tool.exitCode, 2u) << plan << ": the library refuses it: " << library.error;
            // Looks for the library's words anywhere in the error, because the tool puts its own
            // name and the field in front of them and may add an explanation behind.
            EXPECT_NE(tool.err.find(library.error), std::string::npos) << plan << "\n" << tool.err;
            continue;
        }
        // Asserted, not expected, because the checks below read the output of a successful run. A
        // failure here ends the whole test and leaves the remaining plans untried.
        ASSERT_EQ(tool.exitCode, 0u) << plan << "\n" << tool.err;
        const std::vector<std::string> lines = testsupport::SplitCrLfLines(tool.out);
        ASSERT_FALSE(lines.empty()) << plan;
        TChronSchedule shown{};
        ParseChronSchedule(lines[0], shown);
        // Compares parsed schedules and not texts, because the tool prints the completed form: "*
        // *" comes out as "* * * * * * *", a different string with the same meaning.
        EXPECT_EQ(shown, library.schedule) << plan << ": the tool shows \"" << lines[0] << "\"";
        std::vector<std::string> times;
        for (std::size_t i = 1; i < lines.size() && lines[i] != "none"; ++i)
            times.push_back(lines[i].substr(0, 19));
        EXPECT_EQ(times, library.times) << plan;
    }
}

TEST(PrefetchctlPlan, FromDefaultsToNow) {
    // The tool's own idea of now lies between before and after, which gives bounds for its first
    // time. The lower one loses its milliseconds because the printed times have none: with before
    // at 10:00:00.700 and the tool starting at 10:00:00.900, it prints 11:05:00, which would fall
    // short of an uncut bound of 11:05:00.700.
    const TDateTime before = Now().WithoutMilliseconds();
    const testsupport::ProcessResult result = RunTool("plan 3900 --count 2");
    const TDateTime after = Now();
    ASSERT_EQ(result.exitCode, 0u) << result.err;
    const std::vector<std::string> lines = testsupport::SplitCrLfLines(result.out);
    // The CRON text and the two times asked for; asserted because the lines are indexed below.
    ASSERT_EQ(lines.size(), 3u) << result.out;
    EXPECT_EQ(lines[0], "? ?/5 ?/1 * * * *");
    TDateTime first;
    ASSERT_TRUE(TDateTime::TryParse(lines[1].substr(0, 19), first)) << lines[1];
    EXPECT_GE(first.Milliseconds(), before.AddSeconds(3900).Milliseconds());
    EXPECT_LE(first.Milliseconds(), after.AddSeconds(3900).Milliseconds());
    // Skips the 19 characters of the date-time and the 4 of a blank and the weekday, which changes
    // with the day the test runs.
    EXPECT_EQ(lines[1].substr(19 + 4), ", in 1 h 5 min");
    EXPECT_EQ(lines[2].substr(19 + 4), ", in 2 h 10 min");
}

}  // namespace
