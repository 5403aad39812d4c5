// A sector that no longer reads: the disk fails a read with EIO in the
// middle of a file. The pass gives that file up with its one "ReadFile"
// line and reads everything after it, in the same product and in the
// others, on the read-through path and on the image path of systems before
// Vista; a list file that cannot be read costs only its own product.
#include <gtest/gtest.h>
#include <windows.h>

#include "DiskFaultTest.h"

using hosttest::FilesRead;
using hosttest::HostRun;
using hosttest::RepoProduct;

namespace {

constexpr long long kMiB = 1048576;

class ReadErrors : public faulttest::DiskFaultTest {};

int LinesNaming(const HostRun& run, const std::string& name) {
    int count = 0;
    for (const std::string& message : run.messages) count += message.find(name) != std::string::npos;
    return count;
}

}  // namespace

TEST_F(ReadErrors, AFileThatFailsMidwayIsGivenUpAndEveryLaterFileIsRead) {
    DataFile("Alpha/broken.bin", 3 * kMiB);
    DataFile("Alpha/after.bin", 200000);
    DataFile("Beta/Beta.bin", 300000);
    DataFile("Gamma/Gamma.bin", 1000);
    const std::string alpha = Product("Alpha", "%BINHOME%\\broken.bin\r\n%BINHOME%\\after.bin\r\n");
    const std::string beta = Product("Beta", "%BINHOME%\\Beta.bin\r\n");
    const std::string gamma = Product("Gamma", "%BINHOME%\\Gamma.bin\r\n");
    machine->InstallRepository({{"A", alpha}, {"B", beta}, {"G", gamma}});
    disk.Command({"error " + DiskName("Alpha/broken.bin") + " " + std::to_string(3 * kMiB / 2),
                  "error " + DiskName("Gamma/QXPrefetch/list.spf") + " 0"});
    const std::uint64_t hitsBefore = disk.Statistic("fault_hits");

    const HostRun run = machine->Run({"main-null", "count", "main:B"});
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_FALSE(run.steps.empty());
    EXPECT_EQ(run.steps.back(), "done") << "the host went on after both passes";
    EXPECT_GE(disk.Statistic("fault_hits") - hitsBefore, 2u) << "both reads met their error";
    const std::vector<std::string> read = FilesRead(run);
    EXPECT_EQ(std::count(read.begin(), read.end(), "broken.bin"), 1);
    EXPECT_TRUE(Contains(read, "after.bin"));
    EXPECT_EQ(std::count(read.begin(), read.end(), "Beta.bin"), 2);
    EXPECT_FALSE(Contains(read, "Gamma.bin")) << "its list could not be read";
    // One line for the broken file: its "ReadFile" line, nothing after it.
    EXPECT_EQ(LinesNaming(run, "broken.bin"), 1);
    EXPECT_EQ(ErrorMessages(run), 0);
    EXPECT_EQ(hosttest::CountMessages(run, "PreReadImageFromPF end"), 3);
}

// Before Vista a file is mapped as an image and its pages touched; a page
// the disk cannot bring in ends that file's touch with false.
TEST_F(ReadErrors, AnImageThatFailsMidwayIsGivenUpOnTheImagePathAndThePassGoesOn) {
    const std::string image = machine->WriteFile("Old/broken.dll", "");
    const std::string after = machine->WriteFile("Old/after.dll", "");
    ASSERT_TRUE(::CopyFileA(PREFETCH_DLL_PATH, image.c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA(PREFETCH_REPO_DLL_PATH, after.c_str(), FALSE));
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    ASSERT_TRUE(::GetFileAttributesExA(image.c_str(), GetFileExInfoStandard, &attributes));
    const std::string old = Product("Old", "%BINHOME%\\broken.dll\r\n%BINHOME%\\after.dll\r\n");
    DataFile("Other/Other.bin", 1000);
    const std::string other = Product("Other", "%BINHOME%\\Other.bin\r\n");
    machine->InstallRepository({{"O", old}, {"P", other}});
    disk.Command({"error " + DiskName("Old/broken.dll") + " " + std::to_string(attributes.nFileSizeLow / 2)});
    const std::uint64_t hitsBefore = disk.Statistic("fault_hits");
    machine->UseHostProgram("prefetch_host_xp.exe");

    const HostRun run = machine->Run({"main-null", "count"});
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_FALSE(run.steps.empty());
    EXPECT_EQ(run.steps.back(), "done");
    EXPECT_GE(disk.Statistic("fault_hits") - hitsBefore, 1u);
    EXPECT_EQ(hosttest::CountMessages(run, "PreReadImage LoadLibraryExA: " + old + "broken.dll"), 1);
    EXPECT_EQ(hosttest::CountMessages(run, "PreReadImage LoadLibraryExA: " + old + "after.dll"), 1);
    EXPECT_EQ(ErrorMessages(run), 0);
    EXPECT_EQ(hosttest::CountMessages(run, "PreReadImageFromPF end"), 2);
}
