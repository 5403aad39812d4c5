// The child-process runner of the tests: what a child wrote and its exit
// code come back, and a child that outlives its wait is ended and reported
// as hung instead of running on beside the suite. The children are this
// executable itself, started with a switch that runs one of them before
// GoogleTest's main is reached.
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
constexpr const char* kChildSwitch = "--runprocess-child=";

std::string ChildCommand(const std::string& childName) {
    char self[MAX_PATH + 1] = {};
    ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    return "\"" + std::string(self) + "\" " + kChildSwitch + childName;
}

// The children. They are plain functions, not test cases: as disabled
// cases ctest would list them among the suite's tests as "Not Run".
[[noreturn]] void WritesAndExits() {
    std::fputs("to out", stdout);
    std::fputs("to err", stderr);
    std::fflush(nullptr);
    std::_Exit(7);
}

[[noreturn]] void HoldsAFileAndSleeps() {
    char path[MAX_PATH + 1] = {};
    if (::GetEnvironmentVariableA(kHeldFileVariable, path, MAX_PATH) == 0) {
        std::fputs("no file to hold", stderr);
        std::_Exit(3);
    }
    // No sharing: nobody else can open the file while this process lives.
    UniqueFileHandle held(
        ::CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ::Sleep(120000);
    std::_Exit(0);
}

// Runs while the executable's statics are made, before GoogleTest's main
// would read the switch as a filter it does not know.
[[maybe_unused]] const bool kRanAsChild = [] {
    const std::string commandLine = ::GetCommandLineA();
    const std::string::size_type at = commandLine.find(kChildSwitch);
    if (at == std::string::npos) {
        return false;
    }
    const std::string childName = commandLine.substr(at + std::string(kChildSwitch).size());
    if (childName == "WritesAndExits") {
        WritesAndExits();
    }
    if (childName == "HoldsAFileAndSleeps") {
        HoldsAFileAndSleeps();
    }
    std::fprintf(stderr, "no child named %s\n", childName.c_str());
    std::_Exit(2);
}();

TEST(RunProcessTest, GivesTheExitCodeAndWhatTheChildWrote) {
    const testsupport::ProcessResult result = testsupport::RunProcess(ChildCommand("WritesAndExits"));
    EXPECT_EQ(result.exitCode, 7u);
    EXPECT_NE(result.out.find("to out"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "to err");
}

TEST(RunProcessTest, AChildThatOutlivesItsWaitIsEndedAndReportedAsHung) {
    const testsupport::TempFolder folder;
    const std::string held = folder.WriteFile("held.txt", "x");
    ASSERT_TRUE(::SetEnvironmentVariableA(kHeldFileVariable, held.c_str()));
    const std::string command = ChildCommand("HoldsAFileAndSleeps");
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
