// The memory budget of a pass: once the bytes read reach it, the remaining
// files of the pass are passed over, with one log line saying how much was
// left unread. The budget is made small through the test seam.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "PreReaderTestSupport.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/PreReadTesting.h"
#include "rtl/Handles.h"

using pretest::MiB;

namespace {

using pretest::ListOf;

using pretest::Read;
// The line expected for a budget that was reached; files and bytes count what was passed over, not
// what was read.
std::string Left(std::uint64_t budget, int files, std::uint64_t bytes) {
    return "PreRead memory budget of " + std::to_string(budget) + " bytes reached: " + std::to_string(files) +
           " files of " + std::to_string(bytes) + " bytes left unread";
}

std::atomic<std::uint64_t> bytesReturned{0};
void CountBytes(std::uint32_t, std::uint32_t returned) {
    bytesReturned += returned;
}

class ReadBudgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In list order: two files of 1 MiB, a folder entry over two files
        // of 1 MiB and 3 bytes and a subfolder, then a file of 5 bytes.
        first = folder / "first.bin";
        second = folder / "second.bin";
        pretest::MakeSparseFile(first, MiB);
        pretest::MakeSparseFile(second, MiB);
        tree = folder.MakeFolder("tree");
        pretest::MakeSparseFile(tree + "a.bin", MiB);
        folder.WriteFile("tree/b.bin", "bbb");
        folder.MakeFolder("tree/sub");
        last = folder.WriteFile("last.bin", "lllll");
        lines = {first, second, tree + "*", last};
    }
    void TearDown() override {
        prereader_testing::SetReadBudget(0);
        prereader_testing::SetReadObserver(nullptr);
    }

    // Keeps the read lines and the budget line in their logged order and drops the others, such as
    // the begin and end lines. rfind with position 0 tests for a prefix.
    std::vector<std::string> ReadMessages(const std::vector<std::string>& messages) {
        std::vector<std::string> reads;
        for (const std::string& message : messages)
            if (message.rfind("PreReadImage ReadFile: ", 0) == 0 || message.rfind("PreRead memory", 0) == 0)
                reads.push_back(message);
        return reads;
    }

    pretest::FixtureFolder folder;
    std::string first, second, tree, last;
    std::vector<std::string> lines;
};

TEST_F(ReadBudgetTest, AListStopsReadingOnceTheBytesReadReachTheBudget) {
    struct Case {
        const char* name;
        std::uint64_t budget;  // 0: the memory available
        std::vector<std::string> expected;
    };
    // a.bin and b.bin; the subfolder adds neither a file nor bytes.
    const std::uint64_t treeBytes = MiB + 3;
    // The budget is compared between files. With 1.5 MiB, second.bin begins at 1 MiB and is read
    // whole; the 2 MiB then read leave a.bin, b.bin and last.bin, 3 files of MiB + 8 bytes. With 2
    // MiB + 1, a.bin still begins, and b.bin and last.bin are left with 8 bytes.
    const Case cases[] = {
        {"below the budget every file is read and nothing more is logged",
         0,
         {Read(first), Read(second), Read(tree + "a.bin"), Read(tree + "b.bin"), Read(last)}},
        {"a file begun below the budget is read whole, then the rest is left",
         1,
         {Read(first), Left(1, 4, MiB + treeBytes + 5)}},
        {"between files: the folder entry and the last file are left, not the subfolder",
         MiB + MiB / 2,
         {Read(first), Read(second), Left(MiB + MiB / 2, 3, treeBytes + 5)}},
        {"reached inside a folder entry", 2 * MiB + 1, {Read(first), Read(second), Read(tree + "a.bin"), Left(2 * MiB + 1, 2, 3 + 5)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prereader_testing::SetReadBudget(c.budget);
        // A new capture for each case keeps the earlier cases' lines out.
        pretest::LogCapture log;
        PreReadImageFromPF(ListOf(lines), folder / "");
        const std::vector<std::string> messages = log.Messages();
        EXPECT_EQ(ReadMessages(messages), c.expected);
        // back() on an empty vector is undefined, so the test stops here if nothing was logged.
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "PreReadImageFromPF end");
    }
}

TEST_F(ReadBudgetTest, ThePassesListsShareOneBudgetAndItsEndWritesTheOneLine) {
    prereader_testing::SetReadBudget(MiB);
    pretest::LogCapture log;
    {
        // The inner block ends the pass before the log is read, because the line is written at
        // that point. first.bin alone reaches the budget exactly, so second.bin is left from one
        // list and three files from the other.
        const PreReadPassScope pass;
        PreReadImageFromPF(ListOf({first, second}), folder / "");
        PreReadImageFromPF(ListOf({tree + "*", last}), folder / "");
    }
    EXPECT_EQ(ReadMessages(log.Messages()), (std::vector<std::string>{Read(first), Left(MiB, 4, MiB + MiB + 3 + 5)}));
    EXPECT_EQ(log.Messages().back(), Left(MiB, 4, MiB + MiB + 3 + 5)) << "written when the pass ends";
}

TEST_F(ReadBudgetTest, APassOverItsBudgetLeavesTheNextPassItsOwn) {
    prereader_testing::SetReadBudget(MiB);
    {
        const PreReadPassScope pass;
        PreReadImageFromPF(ListOf({first, second}), folder / "");
    }
    // Capturing starts after the first pass, so its lines do not count. If the spent budget
    // carried over, last.bin would be left unread and its line would be missing.
    pretest::LogCapture log;
    {
        const PreReadPassScope pass;
        PreReadImageFromPF(ListOf({last}), folder / "");
    }
    EXPECT_EQ(ReadMessages(log.Messages()), std::vector<std::string>{Read(last)});
}

// A file larger than what is left of the budget is read up to the budget's
// end, not to its own: a line naming a huge sparse file must not read it all.
TEST_F(ReadBudgetTest, AFileLargerThanWhatIsLeftIsReadOnlyUpToTheBudget) {
    const std::string big = folder / "big.bin";
    pretest::MakeSparseFile(big, 64 * MiB);
    prereader_testing::SetReadBudget(MiB + MiB / 2);
    bytesReturned = 0;
    prereader_testing::SetReadObserver(CountBytes);
    pretest::LogCapture log;
    PreReadImageFromPF(ListOf({first, big, last}), folder / "");
    prereader_testing::SetReadObserver(nullptr);
    EXPECT_EQ(bytesReturned.load(), MiB + MiB) << "the first file, then one chunk of the big one";
    EXPECT_EQ(ReadMessages(log.Messages()),
              (std::vector<std::string>{Read(first), Read(big),
                                        Left(MiB + MiB / 2, 1, 5) + ", 1 read in part, " +
                                            std::to_string(63 * MiB) + " bytes of them unread"}));
}

// One file under several spellings (here "\.\" inserted) is read and
// counted once per pass, in one list or in the pass's next: the spellings
// used to use up the budget and leave the other files unread.
TEST_F(ReadBudgetTest, AFileReachedByAnotherSpellingIsNotReadOrCountedAgain) {
    const std::string again = folder / ".\\first.bin";
    const std::string thirdTime = folder / "tree\\..\\first.bin";
    prereader_testing::SetReadBudget(MiB + MiB / 2);
    {
        pretest::LogCapture log;
        PreReadImageFromPF(ListOf({first, again, thirdTime, second}), folder / "");
        EXPECT_EQ(ReadMessages(log.Messages()), (std::vector<std::string>{Read(first), Read(second)}));
    }
    pretest::LogCapture log;
    {
        const PreReadPassScope pass;
        PreReadImageFromPF(ListOf({first}), folder / "");
        PreReadImageFromPF(ListOf({again, second}), folder / "");
    }
    EXPECT_EQ(ReadMessages(log.Messages()), (std::vector<std::string>{Read(first), Read(second)}));
}

// A file is known by its identity on the open handle, not by its name: a
// hard link and the short name reach the file read before and are passed
// over; a copy that has the same size and the same times is another file
// and is read.
TEST_F(ReadBudgetTest, ALinkOrShortNameIsTheSameFileAndACopyWithTheSameTimesIsAnother) {
    const std::string link = folder / "link.bin";
    ASSERT_TRUE(::CreateHardLinkA(link.c_str(), first.c_str(), nullptr)) << ::GetLastError();
    const std::string longName = folder.WriteFile("a long name of a file.bin", "payload");
    char shortName[MAX_PATH] = {};
    ASSERT_NE(::GetShortPathNameA(longName.c_str(), shortName, MAX_PATH), 0u);
    ASSERT_NE(std::string(shortName), longName);
    const std::string copy = folder.WriteFile("copy.bin", "payload");
    {
        // The copy takes the original's creation and last-write times.
        UniqueFileHandle original(::CreateFileA(longName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
        UniqueFileHandle copied(::CreateFileA(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
        FILETIME created{}, accessed{}, written{};
        ASSERT_TRUE(::GetFileTime(original.Get(), &created, &accessed, &written));
        ASSERT_TRUE(::SetFileTime(copied.Get(), &created, &accessed, &written));
    }
    pretest::LogCapture log;
    PreReadImageFromPF(ListOf({first, link, longName, shortName, copy}), folder / "");
    EXPECT_EQ(ReadMessages(log.Messages()), (std::vector<std::string>{Read(first), Read(longName), Read(copy)}));
}

}  // namespace
