/*
 * Does the Win32 work behind the fixtures: makes and removes temporary folder trees, reads and
 * writes whole files, and runs child processes. The RunProcess overloads differ in the command
 * line's encoding and the environment block, and meet in RunWithEnvironment. That sends the
 * child's output to two files in a TempFolder, waits through WaitForProcessOrEndIt, and reads the
 * files back before the folder is removed. Failing to create, open or start something throws
 * std::runtime_error, while removing a tree reports nothing.
 */
#include "support/TestSupport.h"

#include <windows.h>

#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"
#include "rtl/Handles.h"
#include "rtl/Text.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

// The code that cuts paths apart looks for backslashes alone, so a '/' left in would hide a folder
// level from it.
std::string Normalize(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

void MakeFolders(const std::string& path) {
    std::string current;
    for (std::size_t i = 0; i < path.size(); ++i) {
        current += path[i];
        // Each level is made once its backslash is reached: "C:\a\b\" skips the root at index 2,
        // then makes "C:\a\" and "C:\a\b\". Levels that exist already just make the call fail,
        // which is ignored.
        if ((path[i] == '\\' && i > 2) || i + 1 == path.size()) ::CreateDirectoryA(current.c_str(), nullptr);
    }
}

// What a child that hung is ended with, and how long its end is waited for.
constexpr UINT kHungExitCode = 1;
// TerminateProcess returns before the process is really gone, and its open files with it, so the
// end has to be waited for. The limit keeps a process that will not go from stalling the suite.
constexpr DWORD kEndWaitMs = 10000;

std::string TempPath() {
    char temp[MAX_PATH + 1] = {};
    ::GetTempPathA(MAX_PATH, temp);
    return temp;
}

}  // namespace

TempFolder::TempFolder() : TempFolder(TempPath()) {}

TempFolder::TempFolder(const std::string& baseFolder) {
    // Shared by all TempFolder objects of the process; atomic, so that two threads making folders
    // in the same tick still get different names.
    static std::atomic<unsigned> counter{0};
    std::string base = Normalize(baseFolder);
    // An empty base stays empty, which makes the name relative to the current folder instead of
    // the drive's root.
    if (!base.empty() && base.back() != '\\') base += '\\';
    for (;;) {
        path_ = base + "pftest_" + std::to_string(::GetCurrentProcessId()) + "_" +
                std::to_string(::GetTickCount()) + "_" + std::to_string(counter++) + "\\";
        if (::CreateDirectoryA(path_.c_str(), nullptr)) break;
        // A taken name is tried again with the next counter value. Other errors would repeat
        // forever, such as a base folder that does not exist, since only the last level is created
        // here.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create " + path_);
    }
}

TempFolder::~TempFolder() {
    RemoveTree(path_);
}

std::string TempFolder::operator/(const std::string& relative) const {
    return path_ + Normalize(relative);
}

std::string TempFolder::MakeFolder(const std::string& relative) const {
    std::string full = *this / relative;
    if (full.back() != '\\') full += '\\';
    MakeFolders(full);
    return full;
}

std::string TempFolder::WriteFile(const std::string& relative, const std::string& bytes) const {
    const std::string full = *this / relative;
    const std::size_t slash = full.rfind('\\');
    // The path from operator/ holds at least the backslash that ends path_, so slash is a valid
    // position. For "sub/a.txt" the part up to and including "sub\" is created.
    MakeFolders(full.substr(0, slash + 1));
    WriteFileBytes(full, bytes);
    return full;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw std::runtime_error("cannot create " + path);
    DWORD written = 0;
    // Empty bytes need no write, as CREATE_ALWAYS has already left the file at length zero. A size
    // beyond 32 bits is cut by the cast, and the comparison with the full size then raises the
    // error.
    if (!bytes.empty() &&
        (!::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
         written != bytes.size()))
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFileBytes(const std::string& path) {
    // Sharing for writing lets a file be read while another handle still has it open for writing.
    UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw std::runtime_error("cannot open " + path);
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    return bytes;
}

std::vector<std::string> SplitCrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        // Only the pair counts, so a lone CR or LF stays inside its line. "a\r\n\r\nb" gives "a",
        // "" and "b"; empty text gives no lines.
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

bool FileExists(const std::string& path) {
    // The leading :: picks the global function; without it this one would call itself.
    return ::FileExists(path);
}

bool FolderExists(const std::string& path) {
    return ::DirectoryExists(path);
}

namespace {

// Wide names all the way down: a fixture may hold names that the ANSI code
// page spells as other paths (a fullwidth ".\." as the folder itself).
void RemoveWideTree(const std::wstring& path) {
    std::wstring folder = path;
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    WIN32_FIND_DATAW entry;
    UniqueFindHandle find(::FindFirstFileW((folder + L"*").c_str(), &entry));
    if (find) {
        do {
            const std::wstring name = entry.cFileName;
            // Following these two would recurse into the same folder again or climb out into its
            // parent.
            if (name == L"." || name == L"..") continue;
            // The attributes are reset before deleting because DeleteFileW refuses a read-only
            // file.
            const std::wstring full = folder + name;
            ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            const bool isFolder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            const bool isLink = entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
            if (isFolder && !isLink)
                RemoveWideTree(full);
            else if (isFolder)
                ::RemoveDirectoryW(full.c_str());
            else if (!::DeleteFileW(full.c_str()) && full.size() > 2 && full[1] == L':')
                ::DeleteFileW((L"\\\\?\\" + full).c_str());  // "com1.log", "x.dll.": only so
        } while (::FindNextFileW(find.Get(), &entry));
    }
    // The search handle keeps the folder open, so it must be closed before the folder can be
    // removed.
    find.Reset();
    ::RemoveDirectoryW(folder.c_str());
}

}  // namespace

void RemoveTree(const std::string& path) {
    RemoveWideTree(AnsiToWide(path));
}

namespace {

// Windows ignores case in variable names, so a setting for "PATH" has to replace an entry spelled
// "Path".
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                            static_cast<int>(b.size())) == CSTR_EQUAL;
}

// This process's environment block with settings applied: "NAME=VALUE" entries,
// each NUL-terminated, and one more NUL at the end.
std::string ChangedEnvironment(const std::vector<EnvironmentSetting>& settings) {
    std::string block;
    char* current = ::GetEnvironmentStringsA();
    for (const char* entry = current; entry && *entry; entry += std::strlen(entry) + 1) {
        const std::string text = entry;
        // Entries such as "=C:=C:\work" carry a drive's current folder; keep them.
        const std::size_t equals = text.find('=', 1);
        // The search for '=' starts at index 1, so "=C:=C:\work" gives the name "=C:"; from index
        // 0 the name would be empty.
        const std::string name = text.substr(0, equals);
        bool replaced = false;
        for (const EnvironmentSetting& setting : settings)
            replaced = replaced || SameName(name, setting.name);
        // An entry named by a setting is dropped here whether it is to be changed or removed; the
        // loop below adds back those with a value.
        if (!replaced) block.append(text).push_back('\0');
    }
    if (current) ::FreeEnvironmentStringsA(current);
    for (const EnvironmentSetting& setting : settings)
        if (setting.value) block.append(setting.name + "=" + *setting.value).push_back('\0');
    block.push_back('\0');
    return block;
}

// commandLine is UTF-16, so a child can be given arguments outside the ANSI
// code page; name is how messages show it.
ProcessResult RunWithEnvironment(const std::wstring& commandLine, const std::string& name, char* environment,
                                 unsigned long timeoutMs) {
    // Declared before the file handles so that it is destroyed after them, also when an exception
    // leaves the function: open files would keep the folder from being removed.
    const TempFolder folder;
    const std::string outPath = folder / "out.txt", errPath = folder / "err.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    UniqueFileHandle out(
        ::CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr));
    UniqueFileHandle err(
        ::CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr));
    if (!out || !err) throw std::runtime_error("cannot create the output files in " + folder.Path());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out.Get();
    startup.hStdError = err.Get();
    // CreateProcessW may write into the command line it is given, so it gets a copy of its own.
    std::wstring command = commandLine;
    PROCESS_INFORMATION process{};
    // A null environment hands down this process's own. The flags leave out
    // CREATE_UNICODE_ENVIRONMENT, so a given block is read as ANSI text, which is how
    // ChangedEnvironment builds it.
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, environment, nullptr, &startup,
                          &process))
        throw std::runtime_error("cannot start " + name);
    // Owned from here on, so both handles are closed even when the wait below throws.
    UniqueKernelHandle processHandle(process.hProcess), threadHandle(process.hThread);
    ProcessResult result;
    WaitForProcessOrEndIt(process.hProcess, name, timeoutMs);
    ::GetExitCodeProcess(process.hProcess, &result.exitCode);
    out.Reset();
    err.Reset();
    result.out = ReadFileBytes(outPath);
    result.err = ReadFileBytes(errPath);
    return result;
}

}  // namespace

ProcessResult RunProcess(const std::string& commandLine, unsigned long timeoutMs) {
    return RunWithEnvironment(AnsiToWide(commandLine), commandLine, nullptr, timeoutMs);
}

ProcessResult RunProcess(const std::wstring& commandLine, unsigned long timeoutMs) {
    return RunWithEnvironment(commandLine, WideToUtf8(commandLine), nullptr, timeoutMs);
}

ProcessResult RunProcess(const std::string& commandLine, const std::vector<EnvironmentSetting>& settings,
                         unsigned long timeoutMs) {
    // Must outlive the call, which receives only a pointer to its characters.
    std::string environment = ChangedEnvironment(settings);
    return RunWithEnvironment(AnsiToWide(commandLine), commandLine, environment.data(), timeoutMs);
}

void AdoptTestSystemDrive() {
    char value[MAX_PATH + 1] = {};
    const DWORD length = ::GetEnvironmentVariableA(kTestSystemDriveVariable, value, sizeof value);
    // Zero means unset or empty, and a length of at least the buffer's size means the value did
    // not fit; both leave SYSTEMDRIVE as it is.
    if (length == 0 || length >= sizeof value) return;
    ::SetEnvironmentVariableA("SYSTEMDRIVE", std::string(value) == kNoSystemDrive ? nullptr : value);
}

std::vector<EnvironmentSetting> SystemDriveSettings(const std::optional<std::string>& drive) {
    // "D:" sets both variables to "D:"; std::nullopt removes SYSTEMDRIVE and passes
    // kNoSystemDrive, which tells the child to remove its own.
    return {{"SYSTEMDRIVE", drive}, {kTestSystemDriveVariable, drive ? *drive : std::string(kNoSystemDrive)}};
}

void WaitForProcessOrEndIt(void* process, const std::string& commandLine, unsigned long timeoutMs) {
    const DWORD waited = ::WaitForSingleObject(process, timeoutMs);
    if (waited == WAIT_OBJECT_0) return;
    // Read before the calls below can overwrite it; it has a meaning only when the wait itself
    // failed.
    const DWORD error = ::GetLastError();
    // Left running, the child would go on beside the rest of the suite, and
    // its exit code would read as 259 (still active).
    ::TerminateProcess(process, kHungExitCode);
    ::WaitForSingleObject(process, kEndWaitMs);
    if (waited == WAIT_TIMEOUT)
        throw std::runtime_error("hung: " + commandLine + " had not ended after " +
                                 std::to_string(timeoutMs) + " ms and was ended");
    throw std::runtime_error("cannot wait for " + commandLine + ": error " + std::to_string(error));
}

std::string ExecutableFolder() {
    char name[MAX_PATH + 1] = {};
    ::GetModuleFileNameA(nullptr, name, MAX_PATH);
    std::string path = name;
    // "C:\t\run.exe" gives "C:\t\". With no backslash, npos + 1 wraps to 0 and the result is
    // empty.
    return path.substr(0, path.rfind('\\') + 1);
}

bool WaitUntil(unsigned long timeoutMs, const std::function<bool()>& condition) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        // Asked before the clock is looked at, so a timeout of 0 still asks once and the last
        // sleep is followed by one more try.
        if (condition()) return true;
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms.
        if (::GetTickCount() - start >= timeoutMs) return false;
        ::Sleep(10);
    }
}

}  // namespace testsupport
