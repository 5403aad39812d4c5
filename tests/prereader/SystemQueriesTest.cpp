// The system queries behind the path choice and the path variables.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <clocale>

#include "prereader/DarirAraDadadu.h"
#include "rtl/Text.h"

namespace {

TEST(SystemQueriesTest, VersionIsWinesReportedSixOneWhateverTheDecimalSeparator) {
    std::uint32_t major = 0, minor = 0;
    GetOSVersionNumbers(major, minor);
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(minor, 1u);
    EXPECT_DOUBLE_EQ(GetOSVersion(), 6.1);

    // A locale that writes a decimal comma must not change the number.
    const char* german = std::setlocale(LC_ALL, "German_Germany.1252");
    ::SetThreadLocale(MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT));
    EXPECT_DOUBLE_EQ(GetOSVersion(), 6.1);
    if (german) std::setlocale(LC_ALL, "C");
}

TEST(SystemQueriesTest, ShellFoldersResolveAndUnknownOnesAreEmpty) {
    char system[MAX_PATH] = {};
    ::GetSystemDirectoryA(system, MAX_PATH);
    EXPECT_TRUE(SameTextAscii(GetSpecialFolderPath(CSIDL_SYSTEM), system));
    EXPECT_FALSE(GetSpecialFolderPath(CSIDL_PROGRAM_FILES).empty());
    EXPECT_EQ(GetSpecialFolderPath(0x7F), "");
}

TEST(SystemQueriesTest, SystemDriveIsTheWindowsFoldersDrive) {
    char windows[MAX_PATH] = {};
    ::GetWindowsDirectoryA(windows, MAX_PATH);
    EXPECT_EQ(GetSystemDrive(), std::string(windows, 2));
    EXPECT_EQ(GetSystemDrive().size(), 2u);
}

}  // namespace
