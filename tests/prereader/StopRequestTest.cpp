// A stop request of the thread that reads a list: the list, a folder walk,
// the reading of one file and the touching of pages end at their next
// boundary, without an error in the log. Each case runs the work on a
// thread of its own with the stop flag installed, as the service's threads
// have it.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "PreReaderTestSupport.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/PreReadTesting.h"
#include "rtl/Handles.h"
#include "rtl/StopRequest.h"

using pretest::MiB;
using pretest::Reads;
using pretest::RecordRead;
using pretest::recordedReads;

namespace {

using pretest::Read;

using pretest::ListOf;

// Runs work on a new thread whose stop flag is stop, and joins it.
void RunOnThreadWithStopFlag(const std::atomic<bool>& stop, const std::function<void()>& work) {
    std::thread thread([&] {
        const StopRequestScope scope(stop);
        work();
    });
    thread.join();
}

class StopRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(GetOSVersion(), 6.0) << "these cases need the read-through path";
        recordedReads.clear();
        prereader_testing::SetReadObserver(&RecordRead);
        product = folder.MakeFolder("Prod");
        first = folder.WriteFile("Prod/first.dll", std::string(10, '1'));
        second = folder.WriteFile("Prod/second.dll", "2");
        folder.WriteFile("Prod/data/third.dll", "3");
        pretest::MakeSparseFile(big, 3 * MiB);
    }
    void TearDown() override {
        prereader_testing::SetReadObserver(nullptr);
        prereader_testing::SetListingObserver(nullptr);
    }

    std::vector<std::string> Lines() const { return {first, second, "%BINHOME%\\data\\*"}; }

    pretest::FixtureFolder folder;
    std::string product, first, second;
    const std::string big = folder / "big.bin";
};

TEST_F(StopRequestTest, AListStartedAfterTheStopReadsNothingAndLogsNoError) {
    const std::atomic<bool> stop{true};
    pretest::LogCapture log;
    RunOnThreadWithStopFlag(stop, [&] { PreReadImageFromPF(ListOf(Lines()), product); });
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"PreReadImageFromPF begin"});
    EXPECT_TRUE(recordedReads.empty());
}

// The worker waits in its first read until the test's thread has set the
// flag, so the stop arrives from outside while the first file is read.
HANDLE firstReadDone = nullptr;
HANDLE stopSet = nullptr;
void HoldFirstReadUntilStopped(std::uint32_t requested, std::uint32_t returned) {
    RecordRead(requested, returned);
    if (recordedReads.size() == 1) {
        ::SetEvent(firstReadDone);
        ::WaitForSingleObject(stopSet, 30000);
    }
}

TEST_F(StopRequestTest, AStopFromAnotherThreadEndsTheListAfterTheChunkBeingRead) {
    UniqueEventHandle readDone(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    UniqueEventHandle set(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(readDone.Valid() && set.Valid());
    firstReadDone = readDone.Get();
    stopSet = set.Get();
    prereader_testing::SetReadObserver(&HoldFirstReadUntilStopped);

    std::atomic<bool> stop{false};
    pretest::LogCapture log;
    std::thread worker([&] {
        const StopRequestScope scope(stop);
        PreReadImageFromPF(ListOf({big, first, second, "%BINHOME%\\data\\*"}), product);
    });
    const DWORD waited = ::WaitForSingleObject(firstReadDone, 30000);
    stop.store(true);
    ::SetEvent(stopSet);
    worker.join();
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the first read never came";

    // big.bin would take four reads; the first one ends it, and the list.
    EXPECT_EQ(recordedReads, (Reads{{MiB, MiB}}));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"PreReadImageFromPF begin", Read(big)}));
}

std::atomic<bool>* stopAtWalk = nullptr;
TEST_F(StopRequestTest, AStopDuringAFolderWalkEndsItWithoutTheCountLineOrAnyRead) {
    std::atomic<bool> stop{false};
    stopAtWalk = &stop;
    prereader_testing::SetListingObserver([](const std::string&) { stopAtWalk->store(true); });
    pretest::LogCapture log;
    RunOnThreadWithStopFlag(stop, [&] {
        PreReadImageFromPF(ListOf({"%BINHOME%\\data\\*", second}), product);
    });
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"PreReadImageFromPF begin"});
    EXPECT_TRUE(recordedReads.empty());
}

TEST_F(StopRequestTest, AStoppedWalkListsNothingMoreAndAnUnstoppedOneEverything) {
    const std::atomic<bool> stop{true};
    TStringList stopped;
    RunOnThreadWithStopFlag(stop, [&] { DirFileToList(product, stopped, "*.*", false, true, -1); });
    EXPECT_TRUE(stopped.Empty());

    const std::atomic<bool> noStop{false};
    TStringList listed;
    RunOnThreadWithStopFlag(noStop, [&] { DirFileToList(product, listed, "*.*", false, true, -1); });
    EXPECT_EQ(listed.Count(), 4);  // first.dll, second.dll, data, data\third.dll
}

TEST_F(StopRequestTest, AFileIsReadForOneChunkWhenTheStopCameBefore) {
    const std::atomic<bool> stop{true};
    bool result = false;
    RunOnThreadWithStopFlag(stop, [&] { result = PreReadImage(big, 0, MiB); });
    EXPECT_TRUE(result) << "what was read stays cached";
    EXPECT_EQ(recordedReads, (Reads{{MiB, MiB}}));
}

TEST_F(StopRequestTest, TouchingPagesStopsAtTheNextMebibyte) {
    // Only the first MiB is memory; touching past it would fault and give
    // false, so true shows that the stop was taken there.
    const std::size_t reserved = 4 * MiB;
    void* base = ::VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(base, nullptr);
    const ScopeExit release([base] { ::VirtualFree(base, 0, MEM_RELEASE); });
    ASSERT_NE(::VirtualAlloc(base, MiB, MEM_COMMIT, PAGE_READWRITE), nullptr);
    const std::atomic<bool> stop{true};
    bool touched = false;
    RunOnThreadWithStopFlag(stop, [&] { touched = TouchImagePages(base, reserved); });
    EXPECT_TRUE(touched);
}

}  // namespace
