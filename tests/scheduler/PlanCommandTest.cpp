// prefetchctl plan, run as a real process: its plain output is what scripts
// read, so the exact lines and the exit codes are pinned here.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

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
    const char* err;  // the start of standard error
};

TEST(PrefetchctlPlan, PrintsTheCronTextAndTheTriggerTimes) {
    const ToolCase cases[] = {
        {"plan 3900 --from \"2024-06-15 10:00:00\" --count 3", 0,
         "? ?/5 ?/1\r\n2024-06-15 11:05:00\r\n2024-06-15 12:10:00\r\n2024-06-15 13:15:00\r\n", ""},
        {"plan 3900 --from \"2024-06-15 10:20:30.500\" --count 1", 0, "? ?/5 ?/1\r\n2024-06-15 11:25:30\r\n",
         ""},
        // Five by default; none ends the list.
        {"plan \"0 0 0 1 1 * 2025\" --from \"2024-06-15 10:20:30\"", 0,
         "0 0 0 1 1 * 2025\r\n2025-01-01 00:00:00\r\nnone\r\n", ""},
        {"plan 0 --from \"2024-06-15 10:20:30.500\" --start \"2024-06-15 11:00:00\" --end \"2024-06-15 "
         "11:00:02\"",
         0, "\r\n2024-06-15 11:00:01\r\n2024-06-15 11:00:02\r\nnone\r\n", ""},
        {"plan \"0 30 8 * * 1-5 *\" --from \"2024-06-15 10:20:30\" --count 0", 0, "0 30 8 * * 1-5 *\r\n", ""},
        {"plan \"? ? ? ? ? ? ?\" --from \"2024-06-15 10:20:30\"", 2, "",
         "Schedule is not in valid CRON format"},
        {"plan \"0 MON\" --from \"2024-06-15 10:20:30\"", 2, "", "'MON' is not a valid integer value"},
        {"plan \"70 * * * * * *\" --from \"2024-06-15 10:20:30\"", 2, "70 * * * * * *\r\n",
         "Invalid argument to time encode"},
        {"plan 3900", 2, "", "usage:"},
        {"plan 3900 --from tomorrow", 2, "", "--from: 'tomorrow' is not a date-time"},
    };
    for (const ToolCase& c : cases) {
        const testsupport::ProcessResult result = RunTool(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments;
        EXPECT_EQ(result.out, c.out) << c.arguments;
        EXPECT_EQ(result.err.substr(0, std::string(c.err).size()), c.err) << c.arguments;
    }
}

}  // namespace
