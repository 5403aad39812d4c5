// Fixtures shared by the test executables: a fresh temporary folder per test
// and small helpers for writing and reading real files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A new, empty folder below baseFolder (%TEMP% when none is given), removed
// with everything in it when the object goes. Path() ends with a backslash.
class TempFolder {
public:
    TempFolder();
    explicit TempFolder(const std::string& baseFolder);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    // Path() + relative, with '/' accepted for '\'.
    std::string operator/(const std::string& relative) const;
    // Creates the folder relative (and its parents) inside this folder and
    // returns its full path with a trailing backslash.
    std::string MakeFolder(const std::string& relative) const;
    // Writes bytes to relative (creating parent folders) and returns the full path.
    std::string WriteFile(const std::string& relative, const std::string& bytes) const;

private:
    std::string path_;
};

void WriteFileBytes(const std::string& path, const std::string& bytes);
// Splits text at CR LF; text after the last CR LF, if any, is the last line,
// so text ending with CR LF gives no empty line at the end.
std::vector<std::string> SplitCrLfLines(const std::string& text);
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
// Removes a folder and everything below it; links are removed, not followed.
void RemoveTree(const std::string& path);
// The folder that holds the running executable, with a trailing backslash.
std::string ExecutableFolder();

// Asks condition every few milliseconds until it holds or timeoutMs has
// passed; whether it held. For states that settle a moment after the event a
// test can wait on (a joined thread still listed, a file closed by a child).
bool WaitUntil(unsigned long timeoutMs, const std::function<bool()>& condition);

// What a child process left: its exit code and everything it wrote.
struct ProcessResult {
    unsigned long exitCode = 0;
    std::string out;
    std::string err;
};
// Runs commandLine with this process's standard input, its standard output
// and error going to files (so no pipe can fill up and stall it), and waits
// up to timeoutMs for it to end. Throws when it cannot be started, and when
// it has not ended by then: it is then ended first, and the message says
// that it hung.
ProcessResult RunProcess(const std::string& commandLine, unsigned long timeoutMs = 60000);
// The same with a UTF-16 command line, for arguments outside the ANSI code page.
ProcessResult RunProcess(const std::wstring& commandLine, unsigned long timeoutMs = 60000);
// Waits up to timeoutMs for the process (a process handle) started with
// commandLine to end. When it has not, ends it, waits for that, and throws
// an error whose message begins with "hung: " and the command line; when
// the handle cannot be waited on, ends it as well and throws.
void WaitForProcessOrEndIt(void* process, const std::string& commandLine, unsigned long timeoutMs);

// One variable of a child's environment: set to value, or removed when value
// is empty (std::nullopt).
struct EnvironmentSetting {
    std::string name;
    std::optional<std::string> value;
};
// The same with this process's environment changed by settings.
ProcessResult RunProcess(const std::string& commandLine, const std::vector<EnvironmentSetting>& settings,
                         unsigned long timeoutMs = 60000);

// Wine gives every process it starts a SYSTEMDRIVE of its own ("C:"),
// whatever the environment block handed to CreateProcess holds. So a child
// gets its system drive as PREFETCH_TEST_SYSTEMDRIVE as well, and a child
// program that wants it calls AdoptTestSystemDrive() first thing, before
// anything reads SYSTEMDRIVE (before loading the product DLL, for a host).
constexpr char kTestSystemDriveVariable[] = "PREFETCH_TEST_SYSTEMDRIVE";
// The value of PREFETCH_TEST_SYSTEMDRIVE that removes SYSTEMDRIVE.
constexpr char kNoSystemDrive[] = "*unset*";
// In a child: sets SYSTEMDRIVE from PREFETCH_TEST_SYSTEMDRIVE when that is
// set (removes it for kNoSystemDrive); otherwise changes nothing.
void AdoptTestSystemDrive();
// The environment settings that give a child this SYSTEMDRIVE, or none at
// all for std::nullopt.
std::vector<EnvironmentSetting> SystemDriveSettings(const std::optional<std::string>& drive);

// A fresh folder that stands in for the system drive of child processes, so
// that each case has its own \Talwick\... tree without touching the
// machine's. Run starts a child with SYSTEMDRIVE set to Drive(), a folder
// path such as C:\users\me\Temp\pftest_1_2_3, so that the child's
// <SYSTEMDRIVE>\Talwick\KDEnvUpdate\ lies inside the folder (the child
// calls AdoptTestSystemDrive(), see above).
class SystemDriveFolder {
public:
    SystemDriveFolder() = default;
    // The value of SYSTEMDRIVE: the folder without its trailing backslash.
    std::string Drive() const { return folder_.Path().substr(0, folder_.Path().size() - 1); }
    const TempFolder& Folder() const { return folder_; }
    // The full path of relative inside the folder, with '/' accepted for '\'.
    std::string operator/(const std::string& relative) const { return folder_ / relative; }
    ProcessResult Run(const std::string& commandLine, unsigned long timeoutMs = 60000) const {
        return RunProcess(commandLine, SystemDriveSettings(Drive()), timeoutMs);
    }

private:
    TempFolder folder_;
};

}  // namespace testsupport
