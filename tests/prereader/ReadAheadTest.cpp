// Reads ahead of their turn: while a pass's reads come quickly it keeps
// several in flight on helper threads, and what has an effect stays as one
// reader in the list's order has it: the log, the account, the memory budget
// (never more read than it allows, reads in flight counted) and the files
// read before. On a disk whose reads take a head's movement it reads one
// file at a time; a stop ends the reads in flight and leaves no thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PreReaderTestSupport.h"
#include "hostsupport/ProcessCounts.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/PassAccount.h"
#include "prereader/PreReadTesting.h"
#include "rtl/Handles.h"
#include "rtl/StopRequest.h"

namespace {

using pretest::ListOf;

// What the reads of the read-through path returned, and on which threads.
std::atomic<std::uint64_t> bytesReturned{0};
std::atomic<int> readsDone{0};
std::atomic<int> readsOffPassThread{0};
std::atomic<DWORD> passThread{0};
// While set, each read that returns data takes this long, as a spinning
// disk's access does.
std::atomic<DWORD> readMs{0};
void WatchRead(std::uint32_t, std::uint32_t returned) {
    bytesReturned += returned;
    if (returned == 0) return;
    if (::GetCurrentThreadId() != passThread.load()) ++readsOffPassThread;
    if (const DWORD ms = readMs.load()) ::Sleep(ms);
    ++readsDone;
}

// Every note of the account about lines and files, as text, in its order.
class AccountRecord : public pretest::QuietAccount {
public:
    std::vector<std::string> notes;

    void Line(const std::string& written, const std::string&, bool, pass_account::LineVerdict verdict) override {
        notes.push_back("line " + written + " " + std::to_string(verdict));
    }
    void FolderFile(const std::string& path, std::int64_t size, pass_account::LineVerdict verdict,
                    const std::string&) override {
        notes.push_back("file " + path + " " + std::to_string(size) + " " + std::to_string(verdict));
    }
    void FileLeftUnread(const std::string& path, std::uint64_t size, std::uint64_t readBytes,
                        pass_account::LineVerdict why) override {
        notes.push_back("unread " + path + " " + std::to_string(size) + " " + std::to_string(readBytes) + " " +
                        std::to_string(why));
    }
    void FileOpened(const std::string& path, unsigned long error) override {
        notes.push_back("opened " + path + " " + std::to_string(error));
    }
};

// What one pass came to.
struct Outcome {
    std::uint64_t bytes = 0;
    int readsOffPassThread = 0;
    std::vector<std::string> log;
    std::vector<std::string> account;
};

class ReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(GetOSVersion(), 6.0) << "these cases need the read-through path";
        prereader_testing::SetReadObserver(&WatchRead);
        readMs = 0;
        product = folder.MakeFolder("Prod");
    }
    void TearDown() override {
        prereader_testing::SetReadObserver(nullptr);
        prereader_testing::SetReadAhead(true);
        prereader_testing::SetReadBudget(0);
        readMs = 0;
    }

    // Files of sizes of their own (so that a byte count tells which were
    // read), some filtered out, a subfolder, one above the largest read
    // ahead, and one reached by a second spelling.
    void MakeProduct(int files) {
        for (int i = 0; i < files; ++i)
            folder.WriteFile("Prod/tree/d" + std::to_string(i % 4) + "/f" + std::to_string(i) +
                                 (i % 13 == 0 ? ".tmp" : ".dll"),
                             std::string(1000 + i, 'x'));
        folder.MakeFolder("Prod/tree/d1/empty");
        pretest::MakeSparseFile(folder / "Prod/tree/d2/large.bin", 3 * pretest::MiB);
        folder.WriteFile("Prod/again.dll", std::string(777, 'a'));
    }
    std::vector<std::string> Lines() const {
        return {"!%CMD:FILTEREXT%=*.tmp", "%BINHOME%\\tree\\*", "%BINHOME%\\again.dll",
                "%BINHOME%\\tree\\..\\again.dll", "%BINHOME%\\missing.dll"};
    }

    // One pass of the lines with reads ahead allowed or not, the debug log
    // on and an account listening when asked.
    Outcome Pass(const std::vector<std::string>& lines, bool ahead, bool logAndAccount,
                 PassPriority priority = ppWaitedFor) {
        prereader_testing::SetReadAhead(ahead);
        bytesReturned = 0;
        readsDone = 0;
        readsOffPassThread = 0;
        passThread = ::GetCurrentThreadId();
        Outcome outcome;
        std::optional<pretest::LogCapture> log;
        std::optional<AccountRecord> account;
        if (logAndAccount) {
            log.emplace();
            account.emplace();
        }
        {
            const PreReadPassScope pass(LocalFixedDriveTest(), priority);
            PreReadImageFromPF(ListOf(lines), product);
        }
        outcome.bytes = bytesReturned.load();
        outcome.readsOffPassThread = readsOffPassThread.load();
        if (log) outcome.log = log->Messages();
        if (account) outcome.account = account->notes;
        return outcome;
    }

    pretest::FixtureFolder folder;
    std::string product;
};

TEST_F(ReadAheadTest, TheLogAndTheAccountComeInTheListsOrderWithReadsInFlight) {
    MakeProduct(300);
    const Outcome oneByOne = Pass(Lines(), false, true);
    const Outcome ahead = Pass(Lines(), true, true);

    EXPECT_EQ(oneByOne.readsOffPassThread, 0);
    EXPECT_GT(ahead.readsOffPassThread, 100) << "most small files are read ahead, on the helpers";
    // 300 files less the 24 filtered out, the large one, and again.dll once.
    EXPECT_EQ(oneByOne.bytes, ahead.bytes);
    EXPECT_EQ(ahead.log, oneByOne.log);
    EXPECT_EQ(ahead.account, oneByOne.account);
    int readLines = 0;
    for (const std::string& message : ahead.log) readLines += message.rfind("PreReadImage ReadFile: ", 0) == 0;
    EXPECT_EQ(readLines, 300 - 24 + 1 + 1) << "a file reached again by another spelling is read once";
}

TEST_F(ReadAheadTest, TheBudgetHoldsWithReadsInFlight) {
    MakeProduct(300);
    const std::uint64_t all = Pass(Lines(), false, false).bytes;
    struct Case {
        const char* name;
        std::uint64_t budget;
    };
    const Case cases[] = {
        {"ends among the first small files", 20000},
        {"ends in the middle of the tree", all / 3},
        {"ends within the large file", all - 200000},
        {"a byte short of everything", all - 1},
        {"everything fits", all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prereader_testing::SetReadBudget(c.budget);
        const Outcome oneByOne = Pass(Lines(), false, true);
        const Outcome ahead = Pass(Lines(), true, true);
        EXPECT_EQ(ahead.bytes, oneByOne.bytes) << "the same files and bytes read";
        EXPECT_EQ(ahead.log, oneByOne.log) << "the same budget line";
        EXPECT_EQ(ahead.account, oneByOne.account);
        // Nothing read beyond it but the rest of the small file begun below
        // it, which one chunk's read brings in whole.
        if (c.budget < all - 3 * pretest::MiB) {
            EXPECT_LE(ahead.bytes, c.budget + 1300);
        }
        EXPECT_GT(ahead.readsOffPassThread, 0) << "with reads in flight";
    }
}

TEST_F(ReadAheadTest, ReadsThatTakeAHeadsMovementGoOneByOne) {
    for (int i = 0; i < 300; ++i) folder.WriteFile("Prod/f" + std::to_string(1000 + i) + ".dll", "data");
    struct Case {
        const char* name;
        PassPriority priority;
        bool aheadAgain;  // once the reads are quick again after slow ones
    };
    const Case cases[] = {
        {"a pass someone waits for reads ahead again", ppWaitedFor, true},
        {"a service pass keeps to one read for good", ppBackground, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Quick up to read 80, slow up to read 150, quick again from then on.
        readMs = 0;
        readsDone = 0;
        readsOffPassThread = 0;
        std::atomic<int> offThread[3] = {};
        std::thread watcher([&] {
            const int ends[] = {80, 150, 300};
            for (int phase = 0; phase < 3; ++phase) {
                const int before = readsOffPassThread.load();
                while (readsDone.load() < ends[phase]) ::Sleep(1);
                offThread[phase] = readsOffPassThread.load() - before;
                readMs = phase == 0 ? 4 : 0;
            }
        });
        const Outcome outcome = Pass({"%BINHOME%\\*"}, true, false, c.priority);
        watcher.join();
        EXPECT_GT(offThread[0].load(), 20) << "reads ahead while the reads are quick";
        EXPECT_LE(offThread[1].load(), 8) << "no read ahead after the first slow one but those in flight";
        if (c.aheadAgain)
            EXPECT_GT(offThread[2].load(), 20) << "and reads ahead again once they are quick";
        else
            EXPECT_EQ(offThread[2].load(), 0);
        EXPECT_EQ(outcome.bytes, 300u * 4);
    }
}

TEST_F(ReadAheadTest, AStopEndsTheReadsInFlightAndLeavesNoThread) {
    for (int i = 0; i < 3000; ++i) folder.WriteFile("Prod/many/f" + std::to_string(i) + ".dll", "m");
    bytesReturned = 0;
    readsDone = 0;
    readsOffPassThread = 0;
    const int threadsBefore = processcounts::ThreadCount();
    std::atomic<bool> stop{false};
    std::atomic<int> readsAtStop{0};
    std::atomic<DWORD> stopped{0}, ended{0};
    std::thread pass([&] {
        const StopRequestScope scope(stop);
        passThread = ::GetCurrentThreadId();
        const PreReadPassScope share;
        PreReadImageFromPF(ListOf({"%BINHOME%\\many\\*"}), product);
        ended = ::GetTickCount();
    });
    while (readsOffPassThread.load() < 50) ::Sleep(1);
    readsAtStop = readsDone.load();
    stopped = ::GetTickCount();
    stop = true;
    pass.join();
    EXPECT_LE(ended.load() - stopped.load(), 200u);
    EXPECT_LE(readsDone.load(), readsAtStop.load() + 8) << "at most the reads in flight end after the stop";
    EXPECT_LT(readsDone.load(), 3000);
    EXPECT_TRUE(testsupport::WaitUntil(5000, [&] { return processcounts::ThreadCount() <= threadsBefore; }))
        << "threads before " << threadsBefore << ", now " << processcounts::ThreadCount();
}

// Every pass makes its helpers and joins them at its end, whatever they
// were doing: many short passes end, and leave no thread behind.
TEST_F(ReadAheadTest, ManyShortPassesEachJoinTheirHelpers) {
    for (int i = 0; i < 12; ++i) folder.WriteFile("Prod/short/f" + std::to_string(i) + ".dll", "s");
    const int threadsBefore = processcounts::ThreadCount();
    int readAhead = 0;
    for (int pass = 0; pass < 300; ++pass) readAhead += Pass({"%BINHOME%\\short\\*"}, true, false).readsOffPassThread;
    EXPECT_GT(readAhead, 300) << "the passes read ahead";
    EXPECT_TRUE(testsupport::WaitUntil(5000, [&] { return processcounts::ThreadCount() <= threadsBefore; }))
        << "threads before " << threadsBefore << ", now " << processcounts::ThreadCount();
}

}  // namespace
