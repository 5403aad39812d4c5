// The three exports as a host calls them: the export table, the background
// service's start, stop and restart, single passes beside it, and what is
// left running once an export has returned.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>

#include "HostFixture.h"
#include "support/TestSupport.h"

using hosttest::HostFixture;
using hosttest::HostRun;
using hosttest::StepMs;
using hosttest::StepValues;

namespace {

// "threads=N" of a "count" step's "threads=N handles=M".
std::string ThreadsOf(const std::string& counts) {
    return counts.substr(0, counts.find(' '));
}

class Exports : public testing::Test {
protected:
    void SetUp() override {
        const std::string prod = machine.MakeProduct("Prod");
        machine.InstallRepository({{"P1", prod}});
    }
    HostFixture machine;
};

}  // namespace

TEST_F(Exports, MainPrefetchRemovesItsArgumentAndRunsOnePassByOrdinalOrName) {
    const HostRun run = machine.Run({"esp", "main-byname:P1", "main-null", "main-empty"});
    EXPECT_EQ(StepValues(run, "esp-delta"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:no-such-product"), 1);
    EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:P1"), 1);
    EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:"), 2) << "null and empty: all products";
    EXPECT_EQ(hosttest::FilesRead(run), (std::vector<std::string>{"Prod.bin", "Prod.bin", "Prod.bin"}));
}

// The host imports neither user32 nor shell32: passes and the service on
// worker threads must not bring them in, since loading them is most of what
// loading the library would cost.
TEST_F(Exports, PassesAndTheServiceLoadNoWindowOrShellLibrary) {
    const HostRun run = machine.Run({"modules", "main-null", "start", "sleep:300", "stop", "modules"});
    EXPECT_EQ(StepValues(run, "modules"),
              (std::vector<std::string>{"user32=0 shell32=0 ole32=0", "user32=0 shell32=0 ole32=0"}));
    EXPECT_EQ(hosttest::FilesRead(run), (std::vector<std::string>{"Prod.bin", "Prod.bin"}));
}

TEST_F(Exports, MainPrefetchReturnsAfterItsPassAndLeavesNoThreadBehind) {
    const HostRun run = machine.Run({"count", "main-null", "count", "main:P1", "count"});
    const std::vector<std::string> counts = StepValues(run, "count");
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(ThreadsOf(counts[1]), ThreadsOf(counts[0]));
    // The first pass opens what stays open for the library's life (the log
    // file, the repository library); after that, a pass leaves nothing.
    EXPECT_EQ(counts[2], counts[1]);
    EXPECT_EQ(hosttest::CountMessages(run, "PreReadImageFromPF end"), 2);
}

// A host that loads, uses and frees the library again and again must end
// each round where the first left it: neither the library nor the runtime
// linked into it may keep a handle of the thread that frees it.
TEST_F(Exports, LoadPassAndFreeRoundsLeaveNoHandleBehind) {
    std::vector<std::string> steps = {"main-null", "free", "count"};
    for (int round = 0; round < 5; ++round)
        steps.insert(steps.end(), {"load", "main:P1", "main-thread:P1", "join", "free"});
    steps.push_back("count");
    const HostRun run = machine.Run(steps);
    EXPECT_EQ(run.exitCode, 0u);
    const std::vector<std::string> counts = StepValues(run, "count");
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[1], counts[0]);
    EXPECT_EQ(hosttest::CountMessages(run, "PreReadImageFromPF end"), 11);
}

TEST_F(Exports, StartLogsTheEventsSetUpThenWaitsTheStartDelayAndASecondStartDoesNothing) {
    const HostRun run = machine.Run({"tid", "start", "start", "sleep:500", "stop", "count"});
    const std::vector<std::string> tid = StepValues(run, "tid");
    ASSERT_EQ(tid.size(), 1u);
    ASSERT_GE(run.messages.size(), 2u);
    EXPECT_EQ(run.messages[0], "[" + tid[0] + "]TScheduledEvent.Create:ReportSCMSchedule");
    EXPECT_EQ(run.messages[1].rfind("[" + tid[0] + "]TSchedule.SetEventPlan:", 0), 0u) << run.messages[1];
    EXPECT_GE(StepMs(run, "start", 0), 1900);
    EXPECT_LT(StepMs(run, "start", 1), 1900) << "the second start returns at once";
    EXPECT_EQ(hosttest::CountMessages(run, "[" + tid[0] + "]TScheduledEvent.Create:ReportSCMSchedule"), 1);
    EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:"), 1) << "the first pass runs at once";
}

TEST_F(Exports, StartStopStartMakesANewManagerWithTheDelayEachTime) {
    const HostRun run = machine.Run({"count", "start", "sleep:300", "stop", "count", "stop", "start-byname",
                                     "sleep:300", "stop-byname", "count"});
    EXPECT_GE(StepMs(run, "start"), 1900);
    EXPECT_GE(StepMs(run, "start-byname"), 1900);
    EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:"), 2);
    EXPECT_EQ(hosttest::FilesRead(run), (std::vector<std::string>{"Prod.bin", "Prod.bin"}));
    const std::vector<std::string> counts = StepValues(run, "count");
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(ThreadsOf(counts[1]), ThreadsOf(counts[0]));
    EXPECT_EQ(counts[2], counts[1]) << "a second service leaves nothing behind either";
}

TEST_F(Exports, MainPrefetchBesideTheServiceLeavesItsScheduleAlone) {
    const HostRun run = machine.Run({"start", "main:P1", "main-thread:P1", "join", "sleep:200", "stop"});
    // One event of the service, one for each single pass; the service's
    // schedule thread goes on until stop.
    int creates = 0;
    for (const std::string& message : run.messages)
        creates += message.find("TScheduledEvent.Create:ReportSCMSchedule") != std::string::npos ? 1 : 0;
    EXPECT_EQ(creates, 3);
    EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:"), 1);
    EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:P1"), 2);
    EXPECT_GE(StepMs(run, "stop"), 0);
}

TEST_F(Exports, StopDuringALongPassReturnsPromptlyAndTheLibraryCanBeFreed) {
    // A 4 GiB file that is all hole (Wine extends a file sparsely) read in 1 MiB chunks takes many seconds;
    // stop asks the pass to finish between two chunks.
    const std::string big = machine.Root() + "Prod\\big.bin";
    hosttest::WriteSparseFile(big, 4LL << 30);
    machine.WriteFile("Prod/QXPrefetch/list.spf", "%BINHOME%\\big.bin\r\n%BINHOME%\\Prod.bin\r\n");
    const HostRun run = machine.Run({"count", "start", "sleep:300", "stop", "free", "sleep:300", "count"});
    ::DeleteFileA(big.c_str());
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_GE(StepMs(run, "stop"), 0);
    EXPECT_LT(StepMs(run, "stop"), 3000) << "stop waits for the pass, which stops between chunks";
    const std::vector<std::string> counts = StepValues(run, "count");
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(ThreadsOf(counts[1]), ThreadsOf(counts[0])) << "no thread of the library is left";
}

// Each thread of the library holds the library while it runs. A host that
// frees it while the service reads a long file then leaks the service rather
// than unmapping code under its threads; freed after Stop or after a single
// pass, the library is unloaded at once and its unload has run.
TEST_F(Exports, FreeLibraryUnloadsOnlyOnceNoThreadOfTheLibraryRuns) {
    const std::string big = machine.Root() + "Prod\\big.bin";
    hosttest::WriteSparseFile(big, 4LL << 30);
    machine.WriteFile("Prod/QXPrefetch/list.spf", "%BINHOME%\\big.bin\r\n");
    const struct {
        std::vector<std::string> steps;
        const char* mapped;
    } cases[] = {
        {{"start", "sleep:300", "free", "sleep:1000", "mapped"}, "1"},
        {{"start", "sleep:300", "stop", "free", "mapped"}, "0"},
        {{"main:none", "free", "mapped"}, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps[0] + " then " + c.steps[c.steps.size() - 3]);
        const HostRun run = machine.Run(c.steps);
        EXPECT_EQ(run.exitCode, 0u) << "a fault ends the host with its code (0xC0000005)";
        EXPECT_EQ(StepValues(run, "mapped"), (std::vector<std::string>{c.mapped}));
        if (std::string(c.mapped) == "0") {
            ASSERT_FALSE(run.messages.empty());
            EXPECT_EQ(run.messages.back().find("<<===="), 0u) << "the unload writes the log's last line";
        }
    }
    ::DeleteFileA(big.c_str());
}

// A library of the host that is slow on every thread start (its loader
// notification waits) holds the service's new schedule thread inside the
// loader, holding the loader lock, past the 3000 ms that stopping waits for
// that thread. Ended by force there, it would leave the loader locked for
// good, and the host hang at its next use of it. Stopping returns; once the
// loader lets the thread go it ends, and freeing the library unloads it.
TEST_F(Exports, AScheduleThreadHeldInTheLoaderHangsNeitherStopNorFree) {
    const HostRun run = machine.Run(
        {"gate-arm:" PREFETCH_LOADER_GATE_DLL_PATH, "start", "gate-wait", "stop", "gate-release", "free", "unmapped"},
        60000);
    EXPECT_EQ(run.exitCode, 0u) << "the host hung or failed";
    EXPECT_EQ(StepValues(run, "stop").size(), 1u) << "stop returned";
    EXPECT_EQ(StepValues(run, "mapped"), (std::vector<std::string>{"0"}));
}

// A large keeper list takes tens of MB of document memory while the pass
// reads it; the pass gives that back, so an idle host carries little of it
// and a second pass no more.
TEST_F(Exports, APassGivesBackTheMemoryOfALargeKeeperList) {
    std::string list = "[";
    for (int item = 0; item < 3000; ++item) {
        list += item ? ",{" : "{";
        list += "\"productID\":\"K" + std::to_string(item) + "\",\"exe\":\"C:\\\\none\\\\main.exe\"";
        for (int member = 0; member < 40; ++member)
            list += ",\"k" + std::to_string(member) + "\":" + std::to_string(member);
        list += "}";
    }
    machine.WriteKeeperList(list + "]");
    const HostRun run = machine.Run({"memory", "main:P1", "memory", "main:P1", "memory"});
    const std::vector<std::string> figures = StepValues(run, "memory");
    ASSERT_EQ(figures.size(), 3u);
    const long before = std::atol(figures[0].c_str() + 3);  // "kb=N"
    const long afterFirst = std::atol(figures[1].c_str() + 3);
    const long afterSecond = std::atol(figures[2].c_str() + 3);
    std::printf("committed private memory: %ld KB before, %ld KB after one pass, %ld KB after two\n", before,
                afterFirst, afterSecond);
    // The list's nodes alone are about 16 MB; a trim keeps at most 2 MB of
    // them, and the heap settles by a little.
    EXPECT_LT(afterFirst - before, 8 * 1024) << before << " KB before the first pass";
    EXPECT_LT(afterSecond - afterFirst, 1024);
    EXPECT_EQ(hosttest::FilesRead(run), (std::vector<std::string>{"Prod.bin", "Prod.bin"}));
}
