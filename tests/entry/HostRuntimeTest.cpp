// The library in hosts whose process differs from a plain program's where
// the library's own runtime meets it: a host that already has the shared GCC
// runtime loaded (any MinGW-built plugin or tool component brings it), and a
// loader that sends the library no thread notifications (Windows XP's, for a
// library loaded at run time; set here through the loader's flag).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "HostFixture.h"

using hosttest::HostFixture;
using hosttest::HostRun;
using hosttest::StepValues;

namespace {

bool HostEndedNormally(const HostRun& run) {
    return run.exitCode == 0 && !run.steps.empty() && run.steps.back() == "done";
}

// A product whose list file a writer holds open without sharing, and a
// keeper list that is not JSON: both make the pass raise (and absorb) an
// error, the list's inside the interpretation of the repository's products,
// the keeper list's while the products are collected.
class ErrorsInsideThePass : public testing::Test {
protected:
    void SetUp() override {
        const std::string product = machine.MakeProduct("Held");
        machine.InstallRepository({{"Held", product}});
        machine.WriteKeeperList("[{\"productID\":");
        heldList_ = ::CreateFileA((product + "QXPrefetch\\list.spf").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(heldList_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        if (heldList_ != INVALID_HANDLE_VALUE) ::CloseHandle(heldList_);
    }

    HostFixture machine;
    HANDLE heldList_ = INVALID_HANDLE_VALUE;
};

}  // namespace

TEST_F(ErrorsInsideThePass, AreAbsorbedInAHostThatHasTheSharedRuntimeLoaded) {
    machine.PreloadInHost(PREFETCH_SHARED_RUNTIME_DLL_PATH);
    const HostRun run = machine.Run({"loaded:libgcc_s_dw2-1.dll", "main-null", "main:Held"});
    EXPECT_EQ(StepValues(run, "loaded"), std::vector<std::string>{"libgcc_s_dw2-1.dll=1"});
    EXPECT_TRUE(HostEndedNormally(run)) << run.exitCode << testing::PrintToString(run.steps);
    EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:"), 1);
    EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:Held"), 1);
    EXPECT_TRUE(hosttest::FilesRead(run).empty());
}

// Each round's load registers the library's unwind tables anew and each
// pass raises; the rounds give back every handle and the runtime's
// thread-local slot, as they do in a plain host.
TEST_F(ErrorsInsideThePass, LoadPassAndFreeRoundsInAHostWithTheSharedRuntimeLeaveNothingBehind) {
    machine.PreloadInHost(PREFETCH_SHARED_RUNTIME_DLL_PATH);
    std::vector<std::string> steps = {"main-null", "free", "count", "slot"};
    for (int round = 0; round < 20; ++round) steps.insert(steps.end(), {"load", "main:Held", "free"});
    steps.insert(steps.end(), {"count", "slot"});
    const HostRun run = machine.Run(steps);
    EXPECT_TRUE(HostEndedNormally(run)) << run.exitCode << testing::PrintToString(run.steps);
    const std::vector<std::string> counts = StepValues(run, "count");
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[1], counts[0]);
    const std::vector<std::string> slots = StepValues(run, "slot");
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[1], slots[0]);
    EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:Held"), 20);
}

// Every pass runs on a thread of the library, and raising an error there
// makes the runtime linked into the library keep a record for that thread
// (a handle of the thread and an event). With no thread-end notification
// from the loader, the thread must still give it back, whether the library
// stays loaded or goes with the thread.
TEST_F(ErrorsInsideThePass, PassesAndLoadFreeRoundsLeaveNoHandleBehindWithoutThreadCallsFromTheLoader) {
    std::vector<std::string> steps = {"no-thread-calls", "main-null", "count"};
    for (int pass = 0; pass < 20; ++pass) steps.push_back("main:Held");
    steps.insert(steps.end(), {"count", "free", "count"});
    for (int round = 0; round < 40; ++round)
        steps.insert(steps.end(), {"load", "no-thread-calls", "main:Held", "free"});
    steps.push_back("count");
    const HostRun run = machine.Run(steps);
    EXPECT_TRUE(HostEndedNormally(run)) << run.exitCode << testing::PrintToString(run.steps);
    const std::vector<std::string> counts = StepValues(run, "count");
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_EQ(counts[1], counts[0]) << "20 passes, the library loaded";
    EXPECT_EQ(counts[3], counts[2]) << "40 load, pass and free rounds";
    EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:Held"), 60);
}
