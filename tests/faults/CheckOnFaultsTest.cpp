// prefetchctl check on a disk that fails: its dry run reads no file data
// but opens each file as a pass would, so a held read holds it no longer
// than it holds the read; a read error costs it nothing, and a listing that
// fails part way shows in what it says a pass would read.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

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

    // check opens each file as a pass would, so it may wait as long as the
    // held read does, and no longer: the read is let go once it is held (or
    // after a while, should check never meet it).
    testsupport::ProcessResult result;
    std::string hung;
    std::thread check([&] {
        try {
            result = testsupport::RunProcess(
                "\"" PREFETCHCTL_EXE "\" check P --files --system-drive \"" + machine->SystemDrive() + "\"",
                120000);
        } catch (const std::exception& error) {
            hung = error.what();
        }
    });
    disk.WaitForStatistic("held_reads", 1, 20000);
    ::Sleep(1000);
    const DWORD released = ::GetTickCount();
    disk.Command({"release"});
    check.join();
    const DWORD afterRelease = ::GetTickCount() - released;
    EXPECT_LE(result.exitCode, 1u) << result.err;
    // Generous: a check of one product takes well under a second.
    EXPECT_LT(afterRelease, 20000u) << "check went on waiting after the read was let go";
    ASSERT_TRUE(hung.empty()) << hung;
    for (const char* name : {"held.bin", "broken.bin", "last.bin"})
        EXPECT_GE(Occurrences(result.out, name), 1) << name;
    int listed = 0;
    for (int i = 0; i < 6; ++i) listed += Occurrences(result.out, "f" + std::to_string(i) + ".bin") > 0;
    EXPECT_EQ(listed, 2) << result.out;
}
