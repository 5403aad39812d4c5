// prefetchctl check on a disk that fails: its dry run reads no file data,
// so a held read, a read error or a file truncated under it cannot hold it
// up; a listing that fails part way shows in what it says a pass would read.
#include <gtest/gtest.h>
#include <windows.h>

#include "DiskFaultTest.h"
#include "support/TestSupport.h"

namespace {

constexpr long long kMiB = 1048576;

class CheckOnFaults : public faulttest::DiskFaultTest {};

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

TEST_F(CheckOnFaults, CheckSaysWhatAPassWouldReadWhileAReadIsHeldAndAListingFails) {
    DataFile("Prod/held.bin", 4 * kMiB);
    DataFile("Prod/broken.bin", 3 * kMiB);
    for (int i = 0; i < 6; ++i) DataFile("Prod/many/f" + std::to_string(i) + ".bin", 1000);
    DataFile("Prod/last.bin", 1000);
    const std::string prod = Product(
        "Prod",
        "%BINHOME%\\held.bin\r\n%BINHOME%\\broken.bin\r\n%BINHOME%\\many\\*\r\n%BINHOME%\\last.bin\r\n");
    machine->InstallRepository({{"P", prod}});
    disk.Command({"hold " + DiskName("Prod/held.bin") + " 0", "error " + DiskName("Prod/broken.bin") + " 0",
                  "listing " + DiskName("Prod/many") + " 2"});

    const DWORD start = ::GetTickCount();
    const testsupport::ProcessResult result = testsupport::RunProcess(
        "\"" PREFETCHCTL_EXE "\" check P --files --system-drive \"" + machine->SystemDrive() + "\"", 60000);
    const DWORD elapsed = ::GetTickCount() - start;
    EXPECT_LE(result.exitCode, 1u) << result.err;
    EXPECT_EQ(disk.Statistic("held_reads"), 0u) << "check read the held file";
    // Generous: a check of one product takes well under a second.
    EXPECT_LT(elapsed, 30000u);
    for (const char* name : {"held.bin", "broken.bin", "last.bin"})
        EXPECT_GE(Occurrences(result.out, name), 1) << name;
    int listed = 0;
    for (int i = 0; i < 6; ++i) listed += Occurrences(result.out, "f" + std::to_string(i) + ".bin") > 0;
    EXPECT_EQ(listed, 2) << result.out;
}
