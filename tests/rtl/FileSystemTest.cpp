// Which paths count as lying on a local fixed drive. The test prefix maps
// n: as a network drive and r: as a CD drive, each onto a real folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "rtl/FileSystem.h"

namespace {

TEST(FileSystemTest, OnlyAbsolutePathsOnFixedDrivesAreLocalFixedDrivePaths) {
    ASSERT_EQ(::GetDriveTypeA("N:\\"), static_cast<UINT>(DRIVE_REMOTE)) << "the prefix maps no network drive";
    ASSERT_EQ(::GetDriveTypeA("R:\\"), static_cast<UINT>(DRIVE_CDROM)) << "the prefix maps no CD drive";
    const struct {
        std::string path;
        bool expected;
    } cases[] = {
        {"C:\\windows\\system32\\kernel32.dll", true},
        {"c:\\", true},
        {"Z:\\tmp\\x.dll", true},
        {"N:\\share\\x.dll", false},  // network drive
        {"n:\\", false},
        {"R:\\setup.exe", false},  // CD drive
        {"Q:\\x.dll", false},      // no drive
        {"C:x.dll", false},        // relative to C:'s current folder
        {"C:/x.dll", false},
        {"\\windows\\x.dll", false},
        {"x.dll", false},
        {"\\\\server\\share\\x.dll", false},
        {"\\\\?\\C:\\x.dll", false},
        {"\\\\.\\C:", false},
        {"1:\\x.dll", false},
        {"C:", false},
        {"", false},
    };
    LocalFixedDriveTest remembering;
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            EXPECT_EQ(IsLocalFixedDrivePath(c.path), c.expected) << c.path;
            // Asked once per drive, answered the same every time.
            EXPECT_EQ(remembering(c.path), c.expected) << c.path << " (round " << round << ")";
        }
    }
}

}  // namespace
