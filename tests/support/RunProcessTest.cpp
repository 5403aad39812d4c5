// The child-process runner of the tests: what a child wrote and its exit
// code come back, and a child that outlives its wait is ended and reported
// as hung instead of running on beside the suite. The children are this
// executable itself, running one of the disabled cases below.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "rtl/Handles.h"
#include "support/TestSupport.h"

namespace {

constexpr const char* kHeldFileVariable = "RUNPROCESS_TEST_HELD_FILE";

std::string ChildCommand(const std::string& testName) {
    char self[MAX_PATH + 1] = {};
    ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    return "\"" + std::string(self) + "\" --gtest_also_run_disabled_tests --gtest_filter=RunProcessChild." +
           testName;
}

// The children.
TEST(RunProcessChild, DISABLED_WritesAndExits) {
    std::fputs("to out", stdout);
    std::fputs("to err", stderr);
    std::fflush(nullptr);
    std::_Exit(7);
}

TEST(RunProcessChild, DISABLED_HoldsAFileAndSleeps) {
    char path[MAX_PATH + 1] = {};
    ASSERT_NE(::GetEnvironmentVariableA(kHeldFileVariable, path, MAX_PATH), 0u);
    // No sharing: nobody else can open the file while this process lives.
    UniqueFileHandle held(
        ::CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ::Sleep(120000);
}

TEST(RunProcessTest, GivesTheExitCodeAndWhatTheChildWrote) {
    const testsupport::ProcessResult result =
        testsupport::RunProcess(ChildCommand("DISABLED_WritesAndExits"));
    EXPECT_EQ(result.exitCode, 7u);
    EXPECT_NE(result.out.find("to out"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "to err");
}

TEST(RunProcessTest, AChildThatOutlivesItsWaitIsEndedAndReportedAsHung) {
    const testsupport::TempFolder folder;
    const std::string held = folder.WriteFile("held.txt", "x");
    ASSERT_TRUE(::SetEnvironmentVariableA(kHeldFileVariable, held.c_str()));
    const std::string command = ChildCommand("DISABLED_HoldsAFileAndSleeps");
    try {
        testsupport::RunProcess(command, 3000);
        ADD_FAILURE() << "no error for a child that sleeps for two minutes";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("hung: " + command, 0), 0u) << error.what();
    }
    ::SetEnvironmentVariableA(kHeldFileVariable, nullptr);
    // The child is gone: its unshared handle no longer keeps the file.
    UniqueFileHandle exclusive(
        ::CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(exclusive.Valid()) << "the child still holds the file: error " << ::GetLastError();
}

}  // namespace
