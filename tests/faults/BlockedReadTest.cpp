// A drive that stops answering: a read of a product's file is held by the
// disk until the test lets it go (standing in for a read that takes a
// minute). Stop gives up waiting for the pass after its bound and returns,
// the host can start and stop again and free the library; the held pass
// ends by itself once its read returns, reads no further file, and the
// library leaves the process only after its last thread has ended.
// MainPrefetch returns when its own pass ends; a second MainPrefetch on
// another thread runs its own pass meanwhile and returns when that ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <thread>

#include "DiskFaultTest.h"
#include "support/TestSupport.h"

using hosttest::FilesRead;
using hosttest::HostRun;
using hosttest::StepMs;
using hosttest::StepValues;

namespace {

constexpr long long kMiB = 1048576;
// The destruction's wait for the schedule thread, and what a loaded machine
// may add to it.
constexpr long kStopWaitMs = 3000;
constexpr long kStopMarginMs = 2000;

class BlockedRead : public faulttest::DiskFaultTest {
protected:
    // A product whose first file is held at its first byte until released
    // (a list is read in its sorted order: first.bin, then then.bin).
    std::string SlowProduct() {
        DataFile("Slow/first.bin", 4 * kMiB);
        DataFile("Slow/then.bin", 1000);
        disk.Command({"hold " + DiskName("Slow/first.bin") + " 0"});
        return Product("Slow", "%BINHOME%\\then.bin\r\n%BINHOME%\\first.bin\r\n");
    }
    // Lets the host go on at gate+"1" once a read is held, and releases the
    // read once the host has reached gate+"2" (or after a minute, so that a
    // host stuck in a stop still ends); gate+"3" follows the release.
    void SteerHeldRun(const std::string& gate) {
        heldSeen = disk.WaitForStatistic("held_reads", 1, 60000);
        testsupport::WriteFileBytes(gate + "1", "");
        for (int waited = 0; waited < 60000 && !gateReached; waited += 20) {
            gateReached = ::GetFileAttributesA((gate + "2").c_str()) != INVALID_FILE_ATTRIBUTES;
            if (!gateReached) ::Sleep(20);
        }
        disk.Command({"release"});
        testsupport::WriteFileBytes(gate + "3", "");
    }

    bool heldSeen = false;
    bool gateReached = false;  // the host got past its steps while the read was held
};

}  // namespace

TEST_F(BlockedRead, StopReturnsInTimeAndTheHeldPassEndsByItselfAfterTheLibraryWasFreed) {
    machine->InstallRepository({{"S", SlowProduct()}});
    const std::string gate = machine->Root() + "gate";
    HostRun run;
    std::thread host([&] {
        run =
            machine->Run({"count", "start", "await:" + gate + "1", "stop", "start", "stop", "free", "mapped",
                          "touch:" + gate + "2", "await:" + gate + "3", "unmapped", "count"});
    });
    SteerHeldRun(gate);
    host.join();
    ASSERT_TRUE(heldSeen) << "the pass never reached the held read";
    EXPECT_TRUE(gateReached) << "the host was held up by the held read";

    EXPECT_EQ(run.exitCode, 0u) << "the host was harmed";
    ASSERT_FALSE(run.steps.empty());
    EXPECT_EQ(run.steps.back(), "done");
    EXPECT_GE(StepMs(run, "stop", 0), 0);
    EXPECT_LE(StepMs(run, "stop", 0), kStopWaitMs + kStopMarginMs)
        << "the first stop waited for the held read";
    EXPECT_GE(StepMs(run, "start", 1), 0) << "the host started again";
    EXPECT_LE(StepMs(run, "stop", 1), kStopWaitMs + kStopMarginMs) << "the second stop";
    // Freed while a pass still ran: its thread's reference kept the library;
    // once the pass had ended, nothing of it was left.
    EXPECT_EQ(StepValues(run, "mapped"), (std::vector<std::string>{"1", "0"}));
    const std::vector<std::string> counts = StepValues(run, "count");
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[1].substr(0, counts[1].find(' ')), counts[0].substr(0, counts[0].find(' ')))
        << "threads before and after";
    std::string log;
    for (const std::string& line : run.lines) log += line + "\n";
    EXPECT_FALSE(Contains(FilesRead(run), "then.bin")) << "a stopped pass read on:\n" << log;
}

TEST_F(BlockedRead, MainPrefetchReturnsWhenItsPassEndsAndASecondOneRunsItsOwnPassMeanwhile) {
    const std::string slow = SlowProduct();
    DataFile("Quick/Quick.bin", 1000);
    machine->InstallRepository({{"S", slow}, {"Q", Product("Quick", "%BINHOME%\\Quick.bin\r\n")}});
    const std::string gate = machine->Root() + "gate";
    HostRun run;
    std::thread host([&] {
        run = machine->Run({"main-thread:S", "await:" + gate + "1", "main:Q", "touch:" + gate + "2",
                            "await:" + gate + "3", "join", "count"});
    });
    SteerHeldRun(gate);
    host.join();
    ASSERT_TRUE(heldSeen);
    EXPECT_TRUE(gateReached) << "the second MainPrefetch waited for the held pass";

    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_FALSE(run.steps.empty());
    EXPECT_EQ(run.steps.back(), "done");
    // The quick pass ended while the slow one was held (the release came
    // only after it), and the slow pass, not stopped, read its list to the end.
    EXPECT_GE(StepMs(run, "main:Q"), 0);
    EXPECT_GE(StepMs(run, "join"), 0);
    const std::vector<std::string> read = FilesRead(run);
    EXPECT_TRUE(Contains(read, "Quick.bin"));
    EXPECT_TRUE(Contains(read, "then.bin"));
    EXPECT_EQ(hosttest::CountMessages(run, "PreReadImageFromPF end"), 2);
}
