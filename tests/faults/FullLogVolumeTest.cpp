// The debug log on a volume that fills up while the host runs: the passes
// go on and read everything, the log loses the lines it cannot write, and
// once there is room again it writes whole lines, none of them glued to the
// remains of one that the full volume cut short.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "DiskFaultTest.h"
#include "support/TestSupport.h"

using hosttest::FilesRead;
using hosttest::HostRun;

namespace {

constexpr long long kMiB = 1048576;

class FullLogVolume : public faulttest::DiskFaultTest {};

bool WaitForFile(const std::string& path) {
    for (int waited = 0; waited < 120000; waited += 20) {
        if (::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        ::Sleep(20);
    }
    return false;
}

// "[yyyy-mm-dd hh:mm:ss.zzz][thread]  message"
bool IsWholeLogLine(const std::string& line) {
    if (line.size() < 28 || line[0] != '[' || line[24] != ']' || line[25] != '[') return false;
    const std::size_t threadEnd = line.find("]  ", 26);
    if (threadEnd == std::string::npos) return false;
    // A second head inside the line is a line glued to a cut one.
    return line.find("][", threadEnd) == std::string::npos;
}

}  // namespace

TEST_F(FullLogVolume, ThePassesGoOnAndTheLogWritesWholeLinesOnceThereIsRoomAgain) {
    DataFile("One/One.bin", 1000);
    DataFile("Two/Two.bin", 2 * kMiB);
    DataFile("Three/Three.bin", 1000);
    machine->InstallRepository({{"P1", Product("One", "%BINHOME%\\One.bin\r\n")},
                                {"P2", Product("Two", "%BINHOME%\\Two.bin\r\n")},
                                {"P3", Product("Three", "%BINHOME%\\Three.bin\r\n")}});
    // The library is loaded from the mount, so its log folder is there too.
    machine->LoadLibraryBy(disk.OnMount(machine->Root() + "bin\\RAVuzEziZudevu.dll"));
    const std::string gate = machine->Root() + "gate";

    HostRun run;
    std::thread host([&] {
        run = machine->Run({"main:P1", "touch:" + gate + "1", "await:" + gate + "2", "main:P2",
                            "touch:" + gate + "3", "await:" + gate + "4", "main:P3"});
    });
    const std::uint64_t hitsBefore = disk.Statistic("fault_hits");
    bool steered = WaitForFile(gate + "1");
    // Room for part of one line: the write that meets the end is cut short.
    if (steered) disk.Command({"full " + DiskName("bin/Log") + " 40"});
    const std::uint64_t bytesBefore = disk.Statistic("bytes");
    testsupport::WriteFileBytes(gate + "2", "");
    steered = steered && WaitForFile(gate + "3");
    // The disk's statistics may trail the reads they count by a moment on a
    // loaded machine: looked at again for a while before they are judged.
    std::uint64_t bytesDuring = disk.Statistic("bytes") - bytesBefore;
    for (int look = 0; steered && look < 300 && bytesDuring < 2 * kMiB; ++look) {
        ::Sleep(10);
        bytesDuring = disk.Statistic("bytes") - bytesBefore;
    }
    const std::uint64_t refused = disk.Statistic("fault_hits") - hitsBefore;
    if (steered) disk.Command({"clear full"});
    testsupport::WriteFileBytes(gate + "4", "");
    host.join();
    ASSERT_TRUE(steered) << "the host did not reach its gates";

    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_FALSE(run.steps.empty());
    EXPECT_EQ(run.steps.back(), "done");
    EXPECT_GE(bytesDuring, static_cast<std::uint64_t>(2 * kMiB))
        << "the pass on the full volume read its file";
    EXPECT_GE(refused, 1u) << "the log met the full volume";
    const std::vector<std::string> read = FilesRead(run);
    EXPECT_TRUE(Contains(read, "One.bin"));
    EXPECT_FALSE(Contains(read, "Two.bin")) << "its lines were lost to the full volume";
    EXPECT_TRUE(Contains(read, "Three.bin")) << "the log writes again";
    EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:P3"), 1);
    for (const std::string& line : run.lines) EXPECT_TRUE(IsWholeLogLine(line)) << line;
}
