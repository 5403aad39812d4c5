// Fixtures shared by the test executables: a fresh temporary folder per test
// and small helpers for writing and reading real files.
#pragma once

#include <cstdint>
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
// Waits up to timeoutMs for the process (a process handle) started with
// commandLine to end. When it has not, ends it, waits for that, and throws
// an error whose message begins with "hung: " and the command line; when
// the handle cannot be waited on, ends it as well and throws.
void WaitForProcessOrEndIt(void* process, const std::string& commandLine, unsigned long timeoutMs);

}  // namespace testsupport
