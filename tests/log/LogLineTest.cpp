// The debug log's line rules, with the log linked into this executable.
#include "LogTestSupport.h"
#include "log/SimpleLog.h"
#include "support/TestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using testsupport::FileExists;
using testsupport::ReadFileBytes;

namespace {

// The configuration lies in a temporary folder, but the log file lies beside the executable under
// a name fixed for the process. All cases here therefore share one log path, which is cleared
// before and after each.
class LogLines : public testing::Test {
protected:
    void SetUp() override {
        config_ = folder_ / "KDConfig.ini";
        testsupport::WriteFileBytes(config_, "[system]\r\ndebugswitch=1\r\n");
        // A process ID can come round again; start from no file.
        ::DeleteFileA(SimpleLog::LogFilePath().c_str());
    }
    void TearDown() override {
        // Some cases end with the log still open, so it is finalized before the file is deleted.
        // For cases that have finalized already this is a second call, which has to be harmless.
        SimpleLog::Finalize();
        ::DeleteFileA(SimpleLog::LogFilePath().c_str());
    }
    // The log makes its folder only when it creates its file. A case that
    // puts something at the file's place first makes the folder itself, as
    // an earlier process would have: a fresh build tree has none.
    static void MakeLogFolder() {
        const std::string path = SimpleLog::LogFilePath();
        const std::string folder = path.substr(0, path.rfind('\\'));
        // An existing folder counts as success, since an earlier case in the same run may have
        // made it.
        ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    }
    // Finalize appends the separator, so the result has one line more than the case's own messages
    // produced.
    std::vector<std::string> LinesAfterFinalize() {
        SimpleLog::Finalize();
        return testsupport::SplitCrLfLines(ReadFileBytes(SimpleLog::LogFilePath()));
    }

    testsupport::TempFolder folder_;
    std::string config_;
};

}  // namespace

TEST_F(LogLines, OneLinePerMessageInTheExactFormatThenTheSeparator) {
    SimpleLog::InitializeFromConfigFile(config_);
    ASSERT_TRUE(SimpleLog::IsSwitchOn());
    WriteLog("first message");
    WriteLog("");  // writes nothing, not even an empty line
    WriteLog("second");
    const auto lines = LinesAfterFinalize();
    ASSERT_EQ(lines.size(), 3u);
    const DWORD self = ::GetCurrentThreadId();
    EXPECT_TRUE(logtest::IsLogLine(lines[0], self, "first message")) << lines[0];
    EXPECT_TRUE(logtest::IsLogLine(lines[1], self, "second")) << lines[1];
    EXPECT_TRUE(logtest::IsLogLine(lines[2], self, logtest::kSeparator)) << lines[2];
    // Two brackets, 48 equals signs and two brackets make 52 characters.
    EXPECT_EQ(std::string(logtest::kSeparator).size(), 52u);
}

TEST_F(LogLines, FileLiesInTheLogFolderBesideTheModuleNamedByProcess) {
    SimpleLog::InitializeFromConfigFile(config_);
    const std::string expected = testsupport::ExecutableFolder() + "Log\\log_tests.exe_" +
                                 std::to_string(::GetCurrentProcessId()) + ".log";
    EXPECT_EQ(SimpleLog::LogFilePath(), expected);
    WriteLog("x");
    // The file is there as soon as the first message is written, before Finalize.
    EXPECT_TRUE(FileExists(expected));
}

TEST_F(LogLines, MessageWithLineBreaksIsWrittenUnchanged) {
    SimpleLog::InitializeFromConfigFile(config_);
    WriteLog("one\r\ntwo");
    SimpleLog::Finalize();
    const std::string text = ReadFileBytes(SimpleLog::LogFilePath());
    const auto lines = testsupport::SplitCrLfLines(text);
    // One message gives two physical lines, and the separator is the third.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(logtest::IsLogLine(lines[0], ::GetCurrentThreadId(), "one")) << lines[0];
    EXPECT_EQ(lines[1], "two");  // the second physical line carries no time stamp
    // The raw text shows what splitting hides: two spaces before the message, its own line break
    // kept, and the separator's time stamp starting right after the closing one.
    EXPECT_NE(text.find("]  one\r\ntwo\r\n["), std::string::npos);
}

TEST_F(LogLines, ExistingFileIsAppendedTo) {
    MakeLogFolder();
    testsupport::WriteFileBytes(SimpleLog::LogFilePath(), "earlier content\r\n");
    SimpleLog::InitializeFromConfigFile(config_);
    WriteLog("later");
    const auto lines = LinesAfterFinalize();
    ASSERT_EQ(lines.size(), 3u);
    // The old line has no time stamp, so it is compared whole, while the two new ones go through
    // MessageOf.
    EXPECT_EQ(lines[0], "earlier content");
    EXPECT_EQ(logtest::MessageOf(lines[1]), "later");
    EXPECT_EQ(logtest::MessageOf(lines[2]), logtest::kSeparator);
}

TEST_F(LogLines, LinesFromManyThreadsNeverInterleave) {
    SimpleLog::InitializeFromConfigFile(config_);
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because t changes while the threads run. Each
        // message is unique through its two numbers, and the padding of 0 to 96 letters varies the
        // line length, with a letter of its own per thread.
        threads.emplace_back([t] {
            for (int i = 0; i < kLinesEach; ++i)
                WriteLog("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                         std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + t)));
        });
    }
    // All writers must be done before Finalize, so that the separator is the last line and can be
    // dropped below.
    for (auto& thread : threads) thread.join();
    auto lines = LinesAfterFinalize();
    // 8 threads with 200 lines each and the separator give 1601 lines.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach + 1));
    lines.pop_back();  // the separator
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        const std::string message = logtest::MessageOf(line);
        // MessageOf gives an empty string for a line without the proper prefix, so a torn line
        // start is caught here.
        ASSERT_FALSE(message.empty()) << line;
        seen.insert(message);
    }
    // The set drops duplicates, so 1600 entries mean that no message was written twice in place of
    // another.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLinesEach));
}

TEST_F(LogLines, NoFileWhenTheLogCannotBeWritten) {
    // A folder in the way of the log file: the open fails once, later lines
    // are lost without an error reaching the caller.
    const std::string path = SimpleLog::LogFilePath();
    MakeLogFolder();
    // The folder must stand at the log file's path before the first message, which is when the log
    // tries to open it.
    ASSERT_TRUE(::CreateDirectoryA(path.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    SimpleLog::InitializeFromConfigFile(config_);
    WriteLog("lost");
    WriteLog("lost too");
    SimpleLog::Finalize();
    // The blocking folder is still at this path, so the check depends on FileExists not counting a
    // folder as a file.
    EXPECT_FALSE(FileExists(path));
    ::RemoveDirectoryA(path.c_str());
}

TEST(LogSwitch, OnlyTheValueOneSwitchesTheLogOn) {
    struct Case {
        const char* content;
        bool on;
    };
    // The value is matched as text and not as a number or a truth word: "01" and "true" both leave
    // the log off, as does the right key in another section.
    const Case cases[] = {
        {"[system]\r\ndebugswitch=1\r\n", true},     {"[system]\r\ndebugswitch=0\r\n", false},
        {"[system]\r\ndebugswitch=true\r\n", false}, {"[system]\r\ndebugswitch=01\r\n", false},
        {"[system]\r\ndebugswitch=\r\n", false},     {"[system]\r\nother=1\r\n", false},
        {"[other]\r\ndebugswitch=1\r\n", false},     {nullptr, false},  // no configuration file
    };
    testsupport::TempFolder folder;
    for (const Case& c : cases) {
        const std::string config = folder / "KDConfig.ini";
        ::DeleteFileA(config.c_str());
        // With null content nothing is written, and the delete above has removed the previous
        // case's file, so the log finds none.
        if (c.content) testsupport::WriteFileBytes(config, c.content);
        ::DeleteFileA(SimpleLog::LogFilePath().c_str());
        SimpleLog::InitializeFromConfigFile(config);
        EXPECT_EQ(SimpleLog::IsSwitchOn(), c.on) << (c.content ? c.content : "(no file)");
        WriteLog("probe");
        const std::string logFile = SimpleLog::LogFilePath();
        // Each round ends with Finalize so that the next can initialize again with its own file.
        // With the switch off neither the probe nor Finalize may create a log.
        SimpleLog::Finalize();
        EXPECT_EQ(FileExists(logFile), c.on) << (c.content ? c.content : "(no file)");
        ::DeleteFileA(logFile.c_str());
    }
}
