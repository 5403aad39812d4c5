// The debug log's load/unload lifecycle on the real library: this test
// executable is the host that loads and frees a copy of the DLL, with the
// machine-wide configuration file written into the Wine prefix.
#include "LogTestSupport.h"
#include "support/TestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

using testsupport::FileExists;
using testsupport::FolderExists;

namespace {

std::string ConfigFilePath() {
    char windows[MAX_PATH] = {};
    ::GetWindowsDirectoryA(windows, MAX_PATH);
    // Only the first two characters of the Windows folder are used, so "C:\windows" gives the
    // drive "C:".
    return std::string(windows, 2) + "\\Talwick\\Common\\KDConfig.ini";
}

class LibraryLog : public testing::Test {
protected:
    // The log file lies in a Log folder beside the DLL and carries its name, so loading a copy
    // from the temporary folder keeps each case's log apart.
    void SetUp() override {
        dll_ = folder_ / "RAVuzEziZudevu.dll";
        ASSERT_TRUE(::CopyFileA(PREFETCH_DLL_PATH, dll_.c_str(), FALSE)) << PREFETCH_DLL_PATH;
        logFile_ =
            folder_.Path() + "Log\\RAVuzEziZudevu.dll_" + std::to_string(::GetCurrentProcessId()) + ".log";
        // The configuration file is shared by the whole machine, so its present content is kept
        // here for TearDown to write back, or its absence noted so that TearDown deletes what the
        // case wrote.
        hadConfig_ = FileExists(ConfigFilePath());
        if (hadConfig_) savedConfig_ = testsupport::ReadFileBytes(ConfigFilePath());
    }
    void TearDown() override {
        if (hadConfig_)
            testsupport::WriteFileBytes(ConfigFilePath(), savedConfig_);
        else
            ::DeleteFileA(ConfigFilePath().c_str());
    }
    // Null stands for no configuration file at all. Otherwise both folder levels are made first,
    // outer before inner, and a failure because they already exist is ignored.
    void SetConfig(const char* content) {
        if (!content) {
            ::DeleteFileA(ConfigFilePath().c_str());
            return;
        }
        char windows[MAX_PATH] = {};
        ::GetWindowsDirectoryA(windows, MAX_PATH);
        const std::string drive(windows, 2);
        ::CreateDirectoryA((drive + "\\Talwick").c_str(), nullptr);
        ::CreateDirectoryA((drive + "\\Talwick\\Common").c_str(), nullptr);
        testsupport::WriteFileBytes(ConfigFilePath(), content);
    }

    testsupport::TempFolder folder_;
    std::string dll_;
    std::string logFile_;
    bool hadConfig_ = false;
    std::string savedConfig_;
};

}  // namespace

TEST_F(LibraryLog, SwitchOnWithNothingLoggedLeavesExactlyTheSeparatorLine) {
    SetConfig("[system]\r\ndebugswitch=1\r\n");
    HMODULE library = ::LoadLibraryA(dll_.c_str());
    ASSERT_NE(library, nullptr);
    EXPECT_FALSE(FolderExists(folder_.Path() + "Log"));  // nothing is opened before the first line
    ::FreeLibrary(library);

    // The log can be read only after FreeLibrary, because the unload is what writes the separator
    // and, with no earlier message, creates the file.
    const auto lines = testsupport::SplitCrLfLines(testsupport::ReadFileBytes(logFile_));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(logtest::IsLogLine(lines[0], ::GetCurrentThreadId(), logtest::kSeparator)) << lines[0];
    // Past the text of the one line only its line break may remain, so nothing follows the
    // separator.
    EXPECT_EQ(testsupport::ReadFileBytes(logFile_).substr(lines[0].size()), "\r\n");
}

TEST_F(LibraryLog, SwitchOffOrMissingLeavesNoFolderAndNoFile) {
    for (const char* content :
         {"[system]\r\ndebugswitch=0\r\n", "[system]\r\n", static_cast<const char*>(nullptr)}) {
        SetConfig(content);
        HMODULE library = ::LoadLibraryA(dll_.c_str());
        ASSERT_NE(library, nullptr);
        ::FreeLibrary(library);
        EXPECT_FALSE(FolderExists(folder_.Path() + "Log")) << (content ? content : "(no file)");
    }
}

// Each half changes the file between load and unload, and the outcome must follow the value
// present at load: first 1 then 0 leaves a log, then 0 then 1 leaves none.
TEST_F(LibraryLog, SwitchIsReadOnceAtLoad) {
    SetConfig("[system]\r\ndebugswitch=1\r\n");
    HMODULE library = ::LoadLibraryA(dll_.c_str());
    ASSERT_NE(library, nullptr);
    SetConfig("[system]\r\ndebugswitch=0\r\n");
    ::FreeLibrary(library);
    EXPECT_TRUE(FileExists(logFile_));

    ::DeleteFileA(logFile_.c_str());
    // The file still says 0 from the first half, so this load starts with the log off. The old log
    // was deleted just before, or the last check would find it.
    library = ::LoadLibraryA(dll_.c_str());
    ASSERT_NE(library, nullptr);
    SetConfig("[system]\r\ndebugswitch=1\r\n");
    ::FreeLibrary(library);
    EXPECT_FALSE(FileExists(logFile_));
}
