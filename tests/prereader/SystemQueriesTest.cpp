// The system queries behind the path choice and the path variables.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <clocale>
#include <string>

#include "prereader/DarirAraDadadu.h"
#include "rtl/Text.h"

namespace {

// Switches the runtime's and this thread's locale for one test and puts both
// back as they were, whatever the test's assertions do meanwhile: every later
// test in the process reads numbers and compares texts under them.
class LocaleSwitch {
public:
    LocaleSwitch(const char* runtimeLocale, LCID threadLocale)
        : savedRuntime_(std::setlocale(LC_ALL, nullptr)), savedThread_(::GetThreadLocale()) {
        std::setlocale(LC_ALL, runtimeLocale);  // a runtime without it keeps its own
        ::SetThreadLocale(threadLocale);
    }
    ~LocaleSwitch() {
        ::SetThreadLocale(savedThread_);
        std::setlocale(LC_ALL, savedRuntime_.c_str());
    }
    LocaleSwitch(const LocaleSwitch&) = delete;
    LocaleSwitch& operator=(const LocaleSwitch&) = delete;

private:
    const std::string savedRuntime_;
    const LCID savedThread_;
};

TEST(SystemQueriesTest, VersionIsWinesReportedSixOneWhateverTheDecimalSeparator) {
    std::uint32_t major = 0, minor = 0;
    GetOSVersionNumbers(major, minor);
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(minor, 1u);
    EXPECT_DOUBLE_EQ(GetOSVersion(), 6.1);

    // A locale that writes a decimal comma must not change the number.
    const LCID threadBefore = ::GetThreadLocale();
    {
        const LocaleSwitch german("German_Germany.1252",
                                  MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT));
        EXPECT_DOUBLE_EQ(GetOSVersion(), 6.1);
    }
    EXPECT_EQ(::GetThreadLocale(), threadBefore);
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
