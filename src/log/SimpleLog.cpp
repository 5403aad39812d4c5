#include "log/SimpleLog.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "rtl/FileSystem.h"
#include "rtl/Handles.h"
#include "rtl/Module.h"
#include "rtl/Text.h"

namespace {

const char kConfigFileRelative[] = "\\Talwick\\Common\\KDConfig.ini";
const char kSeparator[] = "<<================================================>>";

// Process-wide state. The switch is written only while the module loads,
// before any other thread of ours exists, and read without the lock after.
bool debugSwitch = false;

// What the lock guards. The lock is a kernel mutex rather than a critical
// section: a thread of ours ended by force while it writes a line must not
// leave every later WriteLog of the process waiting for good.
struct LogState {
    KernelMutex lock;
    UniqueFileHandle file;
    bool openAttempted = false;               // the file is opened at most once per process
    std::optional<std::string> moduleFolder;  // filled on first use
    std::optional<std::string> moduleFileName;
};
// Lives from Initialize to Finalize; WriteLog takes its lock only when the
// switch is on, and the switch is on only between the two.
std::unique_ptr<LogState> state;

void SplitModulePath(LogState& log) {
    char name[261] = {};
    ::GetModuleFileNameA(ThisModule(), name, sizeof name);
    const std::string path = name;
    const std::size_t cut = FindLastCharacterOf(path, "\\:");
    const std::size_t split = cut == std::string::npos ? 0 : cut + 1;
    log.moduleFolder = path.substr(0, split);
    log.moduleFileName = path.substr(split);
}

const std::string& ModuleFolder(LogState& log) {
    if (!log.moduleFolder) SplitModulePath(log);
    return *log.moduleFolder;
}

const std::string& ModuleFileName(LogState& log) {
    if (!log.moduleFileName) SplitModulePath(log);
    return *log.moduleFileName;
}

bool IsDebugSwitchOn(const std::string& configFile) {
    if (!FileExists(configFile)) return false;
    char value[64] = {};
    ::GetPrivateProfileStringA("system", "debugswitch", "0", value, sizeof value, configFile.c_str());
    return std::string(value) == "1";
}

std::string LogFolder(LogState& log) {
    return ModuleFolder(log) + "Log\\";
}

// Called with the lock held.
std::string LogFilePathOf(LogState& log) {
    return LogFolder(log) + ModuleFileName(log) + "_" + std::to_string(::GetCurrentProcessId()) + ".log";
}

void ForceFolders(const std::string& folder) {
    // Create every missing folder from the top down, at each "\\" that is a
    // character of its own (not the second byte of a double-byte one).
    const unsigned codePage = FileApiCodePage();
    for (std::size_t i = 0; i < folder.size(); i = NextCharacter(folder, i, codePage)) {
        if (folder[i] != '\\' || i < 3) continue;
        const std::string part = folder.substr(0, i);
        if (!DirectoryExists(part)) ::CreateDirectoryA(part.c_str(), nullptr);
    }
}

HANDLE OpenLogFile(LogState& log) {
    const std::string path = LogFilePathOf(log);
    if (FileExists(path)) {
        HANDLE file =
            ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) ::SetFilePointer(file, 0, nullptr, FILE_END);
        return file;
    }
    const std::string folder = LogFolder(log);
    if (!DirectoryExists(folder)) ForceFolders(folder);
    return ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The head "[yyyy-mm-dd hh:mm:ss.zzz][thread id]  " into head; its length.
int FormatHead(char (&head)[64]) {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return std::snprintf(head, sizeof head, "[%04u-%02u-%02u %02u:%02u:%02u.%03u][%lu]  ", now.wYear,
                         now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                         static_cast<unsigned long>(::GetCurrentThreadId()));
}

// One WriteFile per line. A line that fits is built on the stack: a thread
// ended by force inside the log then holds no heap lock either.
void WriteLine(HANDLE file, std::string_view message) {
    char head[64];
    const int headLength = FormatHead(head);
    if (headLength <= 0) return;
    const std::size_t length = static_cast<std::size_t>(headLength) + message.size() + 2;
    char local[1024];
    std::string large;
    char* line = local;
    if (length > sizeof local) {
        large.resize(length);
        line = large.data();
    }
    std::memcpy(line, head, static_cast<std::size_t>(headLength));
    std::memcpy(line + headLength, message.data(), message.size());
    std::memcpy(line + headLength + message.size(), "\r\n", 2);
    // A full volume may take the head of a line and refuse the rest: the
    // remains are cut off again, so that the next line, written once there
    // is room, starts a line of its own instead of ending a broken one.
    LARGE_INTEGER lineStart{};
    const LARGE_INTEGER here{};
    const bool knowsStart = ::SetFilePointerEx(file, here, &lineStart, FILE_CURRENT) != 0;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
    if ((!ok || written < length) && written > 0 && knowsStart &&
        ::SetFilePointerEx(file, lineStart, nullptr, FILE_BEGIN))
        ::SetEndOfFile(file);
}

}  // namespace

void WriteLog(std::string_view message) {
    if (!debugSwitch || message.empty() || !state) return;
    try {
        const KernelMutexLock lock(state->lock);
        if (!lock.Held()) return;
        if (!state->openAttempted) {
            state->openAttempted = true;
            state->file.Reset(OpenLogFile(*state));
        }
        if (state->file) WriteLine(state->file.Get(), message);
    } catch (...) {
        // The log never fails its caller; the line is lost.
    }
}

namespace SimpleLog {

void Initialize() {
    InitializeFromConfigFile(WindowsDrive() + kConfigFileRelative);
}

void InitializeFromConfigFile(const std::string& configFile) {
    state = std::make_unique<LogState>();
    debugSwitch = state->lock.Valid() && IsDebugSwitchOn(configFile);
}

void Finalize() {
    if (!state) return;
    if (debugSwitch) WriteLog(kSeparator);
    debugSwitch = false;
    state.reset();  // closes the file, releases the lock and the cached texts
}

bool IsSwitchOn() {
    return debugSwitch;
}

std::string LogFilePath() {
    if (!state) {
        LogState scratch;
        return LogFilePathOf(scratch);
    }
    const KernelMutexLock lock(state->lock);
    return LogFilePathOf(*state);
}

}  // namespace SimpleLog
