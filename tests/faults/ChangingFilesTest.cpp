// Files that change under the pass, as an updater changes them: truncated,
// replaced or removed after the folder listing named them, after the pass
// opened them, or after its first read of them; and a folder listing that
// the disk breaks off part way. No change may end the product's list, make
// a read past the new end go on for ever, or cost the files after it.
#include <gtest/gtest.h>
#include <windows.h>

#include "DiskFaultTest.h"

using hosttest::FilesRead;
using hosttest::HostRun;
using hosttest::RepoProduct;

namespace {

constexpr long long kMiB = 1048576;

struct Change {
    const char* target;  // below the product: "sub/big.bin" (a folder entry's file) or "named.bin"
    const char* change;
    const char* moment;
};

// Every change at every moment it can meet a file of a folder entry, and a
// named file changed after its open or its first read.
const Change kChanges[] = {
    {"sub/big.bin", "truncate:4096", "after-listing"}, {"sub/big.bin", "truncate:4096", "after-open"},
    {"sub/big.bin", "truncate:1048576", "after-read"}, {"sub/big.bin", "truncate:0", "after-read"},
    {"sub/big.bin", "replace:5000", "after-listing"},  {"sub/big.bin", "replace:5000", "after-open"},
    {"sub/big.bin", "remove", "after-listing"},        {"sub/big.bin", "remove", "after-open"},
    {"sub/big.bin", "remove", "after-read"},           {"named.bin", "truncate:10", "after-open"},
    {"named.bin", "truncate:0", "after-read"},         {"named.bin", "replace:3000000", "after-read"},
};

class ChangingFiles : public faulttest::DiskFaultTest {};

}  // namespace

TEST_F(ChangingFiles, AFileChangedBetweenListingAndReadOrDuringTheReadCostsNothingElse) {
    std::vector<RepoProduct> products;
    std::vector<std::string> faults;
    for (std::size_t i = 0; i < std::size(kChanges); ++i) {
        const std::string name = "C" + std::to_string(i);
        DataFile(name + "/sub/big.bin", 4 * kMiB);
        DataFile(name + "/named.bin", 3 * kMiB);
        DataFile(name + "/" + name + ".bin", 1000);
        products.emplace_back(name, Product(name, "%BINHOME%\\sub\\*\r\n%BINHOME%\\named.bin\r\n%BINHOME%\\" +
                                                      name + ".bin\r\n"));
        faults.push_back(std::string("change ") + DiskName(name + "/" + kChanges[i].target) + " " +
                         kChanges[i].change + " " + kChanges[i].moment);
    }
    machine->InstallRepository(products);
    disk.Command(faults);
    const std::uint64_t hitsBefore = disk.Statistic("fault_hits");

    const HostRun run = machine->Run({"main-null", "count"}, 240000);
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_FALSE(run.steps.empty());
    EXPECT_EQ(run.steps.back(), "done");
    const std::vector<std::string> read = FilesRead(run);
    for (std::size_t i = 0; i < std::size(kChanges); ++i) {
        SCOPED_TRACE(std::string(kChanges[i].target) + " " + kChanges[i].change + " " + kChanges[i].moment);
        EXPECT_TRUE(Contains(read, "C" + std::to_string(i) + ".bin")) << "the file after it was read";
    }
    EXPECT_EQ(disk.Statistic("fault_hits") - hitsBefore, std::size(kChanges)) << "every change was made";
    EXPECT_EQ(ErrorMessages(run), 0);
    EXPECT_EQ(hosttest::CountMessages(run, "PreReadImageFromPF end"), static_cast<int>(std::size(kChanges)));
}

TEST_F(ChangingFiles, AListingThatFailsPartWayReadsWhatWasListedAndTheListGoesOn) {
    for (int i = 0; i < 8; ++i) DataFile("Prod/many/f" + std::to_string(i) + ".bin", 1000);
    DataFile("Prod/last.bin", 1000);
    DataFile("Next/Next.bin", 1000);
    const std::string prod = Product("Prod", "%BINHOME%\\many\\*\r\n%BINHOME%\\last.bin\r\n");
    const std::string next = Product("Next", "%BINHOME%\\Next.bin\r\n");
    machine->InstallRepository({{"P", prod}, {"N", next}});
    disk.Command({"listing " + DiskName("Prod/many") + " 3"});
    const std::uint64_t hitsBefore = disk.Statistic("fault_hits");

    const HostRun run = machine->Run({"main-null"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_GE(disk.Statistic("fault_hits") - hitsBefore, 1u);
    const std::vector<std::string> read = FilesRead(run);
    int listed = 0;
    for (int i = 0; i < 8; ++i) listed += Contains(read, "f" + std::to_string(i) + ".bin");
    EXPECT_EQ(listed, 3) << "the names the disk gave before it failed, and no more";
    EXPECT_TRUE(Contains(read, "last.bin"));
    EXPECT_TRUE(Contains(read, "Next.bin"));
    EXPECT_EQ(ErrorMessages(run), 0);
    EXPECT_EQ(hosttest::CountMessages(run, "PreReadImageFromPF end"), 2);
}
