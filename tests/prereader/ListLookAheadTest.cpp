// A list interpreted one thread ahead of its reads (no debug log, no account
// listening): the same files read in the same order as when the reading
// thread interprets the list itself, within the same memory budget, and a
// stop or an error of either side that ends the list as it would end it on
// one thread, leaving no thread behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "PreReaderTestSupport.h"
#include "hostsupport/ProcessCounts.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/PreReadTesting.h"
#include "rtl/Handles.h"
#include "rtl/StopRequest.h"

namespace {

using pretest::ListOf;

// What the read seam saw: each file, and the threads that listed and read.
struct Seen {
    std::vector<std::string> reads;
    DWORD readThread = 0;
    DWORD listingThread = 0;
};
Seen seen;
bool RecordFile(const std::string& fileName) {
    seen.reads.push_back(fileName);
    seen.readThread = ::GetCurrentThreadId();
    return false;  // counted as read, not read: the order is what is looked at
}
void RecordListing(const std::string&) {
    seen.listingThread = ::GetCurrentThreadId();
}

class ListLookAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(GetOSVersion(), 6.0) << "these cases need the read-through path";
        seen = Seen{};
        prereader_testing::SetReadSeam(&RecordFile);
        prereader_testing::SetListingObserver(&RecordListing);
        product = folder.MakeFolder("Prod");
    }
    void TearDown() override {
        prereader_testing::SetReadSeam(nullptr);
        prereader_testing::SetListingObserver(nullptr);
        prereader_testing::SetListLookAhead(true);
        prereader_testing::SetReadBudget(0);
    }

    // The files a list reads, interpreted ahead or on the reading thread.
    Seen Run(const std::vector<std::string>& lines, bool ahead) {
        seen = Seen{};
        prereader_testing::SetListLookAhead(ahead);
        PreReadImageFromPF(ListOf(lines), product);
        return seen;
    }

    // A tree of files of several sizes below Prod\tree, some of them left out
    // by the filters and the size cap, more than one hand-over's worth.
    void MakeTree() {
        for (int d = 0; d < 6; ++d)
            for (int f = 0; f < 30; ++f)
                folder.WriteFile("Prod/tree/d" + std::to_string(d) + "/f" + std::to_string(f) +
                                     (f % 7 == 0 ? ".tmp" : ".dll"),
                                 std::string(1 + (d * 30 + f) % 97, 'x'));
        folder.WriteFile("Prod/tree/cache/skipped.dll", "c");
        folder.WriteFile("Prod/tree/Temp/skipped.dll", "t");
        pretest::MakeSparseFile(folder / "Prod/tree/over.bin", 104857601);
        folder.WriteFile("Prod/tree/deep/a/b/c/leaf.dll", "leaf");
    }

    std::vector<std::string> TreeList() const {
        return {"!%CMD:FILTEREXT%=*.tmp",   "!%CMD:FILTERDIR%=cache", "%BINHOME%\\first.dll",
                "%BINHOME%\\tree\\*",       "%BINHOME%\\missing.dll", "%BINHOME%\\tree\\d1\\*",
                "%BINHOME%\\last.dll"};
    }

    pretest::FixtureFolder folder;
    std::string product;  // with trailing backslash
};

TEST_F(ListLookAheadTest, ReadsTheFilesInTheOrderTheReadingThreadAloneReadsThem) {
    MakeTree();
    const std::string first = folder.WriteFile("Prod/first.dll", "1");
    const std::string last = folder.WriteFile("Prod/last.dll", "9");

    const Seen inTurn = Run(TreeList(), false);
    const Seen ahead = Run(TreeList(), true);

    // 6 x 30 files, a seventh of them filtered out, the leaf, and the 30 of
    // d1 once more; the two file entries around them.
    ASSERT_EQ(inTurn.reads.size(), 6u * 25 + 1 + 25 + 2);
    EXPECT_EQ(inTurn.reads.front(), first);
    EXPECT_EQ(inTurn.reads.back(), last);
    EXPECT_EQ(ahead.reads, inTurn.reads);
    // Interpreted on a thread of its own only when looking ahead.
    EXPECT_EQ(inTurn.listingThread, inTurn.readThread);
    EXPECT_NE(ahead.listingThread, ahead.readThread);
    EXPECT_EQ(ahead.readThread, ::GetCurrentThreadId());
}

TEST_F(ListLookAheadTest, AListOfManyFileEntriesIsAlsoReadAheadInItsOrder) {
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {
        // Every third one missing: passed over in silence either way.
        const std::string name = "Prod/many/m" + std::to_string(399 - i) + ".dll";
        if (i % 3 != 0) folder.WriteFile(name, "m");
        lines.push_back(folder / name);
    }
    const Seen inTurn = Run(lines, false);
    const Seen ahead = Run(lines, true);
    ASSERT_EQ(inTurn.reads.size(), 266u);
    EXPECT_EQ(ahead.reads, inTurn.reads);
}

TEST_F(ListLookAheadTest, TheMemoryBudgetEndsTheReadsAtTheSameFile) {
    MakeTree();
    folder.WriteFile("Prod/first.dll", "1");
    folder.WriteFile("Prod/last.dll", "9");
    // About a third of the tree's bytes.
    prereader_testing::SetReadBudget(2000);
    const Seen inTurn = Run(TreeList(), false);
    const Seen ahead = Run(TreeList(), true);
    ASSERT_GT(inTurn.reads.size(), 10u);
    ASSERT_LT(inTurn.reads.size(), 100u);
    EXPECT_EQ(ahead.reads, inTurn.reads);
}

// An error of the interpretation (here the listing of the folder entry)
// ends the list at that line: what came before it is read, nothing after.
void FailListing(const std::string&) {
    throw std::runtime_error("listing refused");
}
TEST_F(ListLookAheadTest, AnErrorOfTheInterpretationEndsTheListAtTheSameLine) {
    MakeTree();
    const std::string first = folder.WriteFile("Prod/first.dll", "1");
    folder.WriteFile("Prod/last.dll", "9");
    prereader_testing::SetListingObserver(&FailListing);
    EXPECT_EQ(Run(TreeList(), false).reads, std::vector<std::string>{first});
    EXPECT_EQ(Run(TreeList(), true).reads, std::vector<std::string>{first});
}

// The stop arrives from the reading thread's owner while the reading thread
// holds in its first read; the interpretation by then waits with a full
// hand-over (5,000 files found, far more than it may have waiting).
HANDLE firstReadBegun = nullptr;
HANDLE stopSet = nullptr;
bool HoldFirstRead(const std::string& fileName) {
    RecordFile(fileName);
    if (seen.reads.size() == 1) {
        ::SetEvent(firstReadBegun);
        ::WaitForSingleObject(stopSet, 30000);
    }
    return false;
}
TEST_F(ListLookAheadTest, AStopWhileTheInterpretationWaitsForTheReadsEndsBothSides) {
    for (int d = 0; d < 50; ++d)
        for (int f = 0; f < 100; ++f)
            folder.WriteFile("Prod/wide/d" + std::to_string(d) + "/f" + std::to_string(f) + ".dll", "w");
    UniqueEventHandle begun(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    UniqueEventHandle set(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(begun.Valid() && set.Valid());
    firstReadBegun = begun.Get();
    stopSet = set.Get();
    prereader_testing::SetReadSeam(&HoldFirstRead);

    const int threadsBefore = processcounts::ThreadCount();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        const StopRequestScope scope(stop);
        PreReadImageFromPF(ListOf({"%BINHOME%\\wide\\*", "%BINHOME%\\wide\\d0\\*"}), product);
    });
    const DWORD waited = ::WaitForSingleObject(firstReadBegun, 30000);
    // Time for the interpretation to fill its hand-over and wait.
    ::Sleep(200);
    stop.store(true);
    ::SetEvent(stopSet);
    reader.join();
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the first read never came";
    EXPECT_EQ(seen.reads.size(), 1u);
    EXPECT_NE(seen.listingThread, seen.readThread);
    EXPECT_TRUE(testsupport::WaitUntil(5000, [&] { return processcounts::ThreadCount() <= threadsBefore; }))
        << "threads before " << threadsBefore << ", now " << processcounts::ThreadCount();
}

// The stop comes while the interpretation is still walking and nothing has
// been read: the walk ends at its next entry and nothing is read.
std::atomic<bool>* stopAtListing = nullptr;
void StopAtListing(const std::string& folderName) {
    RecordListing(folderName);
    stopAtListing->store(true);
}
TEST_F(ListLookAheadTest, AStopDuringTheWalkAheadEndsTheListWithoutARead) {
    MakeTree();
    std::atomic<bool> stop{false};
    stopAtListing = &stop;
    prereader_testing::SetListingObserver(&StopAtListing);
    std::thread reader([&] {
        const StopRequestScope scope(stop);
        PreReadImageFromPF(ListOf({"%BINHOME%\\tree\\*", "%BINHOME%\\tree\\d1\\*"}), product);
    });
    reader.join();
    EXPECT_TRUE(seen.reads.empty());
}

}  // namespace
