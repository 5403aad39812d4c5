// Large lists as a real host's pass meets them: a product's prefetch list in
// the worst order for a sorted insert (descending) still reads the right
// files in the right order, and a stop that comes while such a list is
// merged, or while a long keeper list is walked, ends the pass promptly.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HostFixture.h"

using hosttest::FilesRead;
using hosttest::HostFixture;
using hosttest::HostRun;
using hosttest::StepMs;
using hosttest::KeeperItem;

namespace {

std::string DataName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "d%07d.bin", number);
    return name;
}

// count lines "%BINHOME%\d<number>.bin", numbers descending, spelled in
// upper case when upper.
std::string DescendingList(int count, bool upper = false) {
    std::string text;
    text.reserve(static_cast<std::size_t>(count) * 24);
    for (int number = count - 1; number >= 0; --number) {
        std::string name = DataName(number);
        if (upper)
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        text += "%BINHOME%\\" + name + "\r\n";
    }
    return text;
}

// The thread counts of a run's "count" steps.
std::vector<std::string> ThreadCounts(const HostRun& run) {
    std::vector<std::string> counts;
    for (const std::string& line : run.steps)
        if (line.rfind("count threads=", 0) == 0) counts.push_back(line.substr(0, line.find(' ', 6)));
    return counts;
}

class LargeLists : public testing::Test {
protected:
    void SetUp() override {
        product = machine.MakeProduct("Prod");
        machine.InstallRepository({{"P1", product}});
    }
    HostFixture machine;
    std::string product;
};

}  // namespace

TEST_F(LargeLists, ADescendingListOf100000LinesIsMergedIntoTheRightOrder) {
    // Every 20,000th line names a file that exists; a.spf is loaded first, so
    // its spelling of those lines is the one kept and read.
    std::vector<std::string> expected;
    for (int number = 0; number < 100000; number += 20000) {
        machine.WriteFile("Prod/" + DataName(number), "data");
        std::string upper = DataName(number);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        expected.push_back(upper);
    }
    expected.push_back("Prod.bin");
    machine.WriteFile("Prod/QXPrefetch/a.spf", DescendingList(100000, true));
    machine.WriteFile("Prod/QXPrefetch/b.spf", DescendingList(100000));
    const HostRun run = machine.Run({"main:P1"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(FilesRead(run), expected);
    std::printf("MainPrefetch over two descending lists of 100,000 lines: %ld ms\n", StepMs(run, "main:P1"));
}

TEST_F(LargeLists, AStopWhileALargeListIsMergedReturnsPromptly) {
    // 500,000 lines (12 MB) take the merge well past the moment of the stop.
    machine.WriteFile("Prod/QXPrefetch/a.spf", DescendingList(500000));
    const HostRun run = machine.Run({"count", "start", "sleep:300", "stop", "sleep:300", "count"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_GE(StepMs(run, "stop"), 0);
    EXPECT_LT(StepMs(run, "stop"), 3000) << "the merge looks at the stop request";
    const std::vector<std::string> counts = ThreadCounts(run);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[1], counts[0]) << "no thread of the library is left";
    EXPECT_TRUE(FilesRead(run).empty()) << "the stopped pass read nothing of the list";
}

TEST_F(LargeLists, AStopWhileALongKeeperListIsWalkedReturnsPromptly) {
    // Each item names a folder of its own that does not exist: asking for
    // its drive and its folder costs the pass far longer than the stop may
    // wait, for 100,000 items.
    std::string list = "[";
    for (int item = 0; item < 100000; ++item)
        list += (item ? "," : "") + KeeperItem("K" + std::to_string(item),
                                               machine.Root() + "k" + std::to_string(item) + "\\main.exe");
    machine.WriteKeeperList(list + "]");
    const HostRun run = machine.Run({"count", "start", "sleep:300", "stop", "sleep:300", "count"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_GE(StepMs(run, "stop"), 0);
    EXPECT_LT(StepMs(run, "stop"), 3000) << "the keeper-list walk looks at the stop request";
    const std::vector<std::string> counts = ThreadCounts(run);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[1], counts[0]) << "no thread of the library is left";
    EXPECT_TRUE(FilesRead(run).empty()) << "a pass stopped in its sources reads nothing";
}
