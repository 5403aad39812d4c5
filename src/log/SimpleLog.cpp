#include "log/SimpleLog.h"

#include <windows.h>

#include "rtl/FileSystem.h"

#include <cstdio>

namespace {

const char kConfigFileRelative[] = "\\Talwick\\Common\\KDConfig.ini";
const char kSeparator[] = "<<================================================>>";

// Process-wide state. The switch is written only while the module loads,
// before any other thread of ours exists, and read without the lock after.
bool debugSwitch = false;
// The lock lives from Initialize to Finalize; WriteLog takes it only when the
// switch is on, and the switch is on only between the two.
CRITICAL_SECTION lockSection;
CRITICAL_SECTION* lock = nullptr;  // &lockSection between Initialize and Finalize
HANDLE logFile = nullptr;          // nullptr: not opened yet; INVALID_HANDLE_VALUE: opening failed for good
std::string* moduleFolder = nullptr;  // filled inside the lock on first use
std::string* moduleFileName = nullptr;

// The module that holds this code: the library itself, or a test executable
// that links the log in.
HMODULE OwnModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&OwnModule), &module);
    return module;
}

void SplitModulePath() {
    char name[261] = {};
    ::GetModuleFileNameA(OwnModule(), name, sizeof name);
    const std::string path = name;
    const std::size_t cut = path.find_last_of("\\:");
    const std::size_t split = cut == std::string::npos ? 0 : cut + 1;
    moduleFolder = new std::string(path.substr(0, split));
    moduleFileName = new std::string(path.substr(split));
}

const std::string& ModuleFolder() {
    if (!moduleFolder) SplitModulePath();
    return *moduleFolder;
}

const std::string& ModuleFileName() {
    if (!moduleFileName) SplitModulePath();
    return *moduleFileName;
}

std::string WindowsFolder() {
    char folder[101] = {};
    ::GetWindowsDirectoryA(folder, sizeof folder);
    return folder;  // up to the first NUL
}

std::string DriveOf(const std::string& path) {
    const std::size_t colon = path.find(':');
    return colon == std::string::npos ? std::string() : path.substr(0, colon + 1);
}

bool IsDebugSwitchOn(const std::string& configFile) {
    if (!FileExists(configFile)) return false;
    char value[64] = {};
    ::GetPrivateProfileStringA("system", "debugswitch", "0", value, sizeof value, configFile.c_str());
    return std::string(value) == "1";
}

std::string LogFolder() {
    return ModuleFolder() + "Log\\";
}

void ForceFolders(const std::string& folder) {
    // Create every missing folder from the top down.
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (folder[i] != '\\' || i < 3) continue;
        const std::string part = folder.substr(0, i);
        if (!DirectoryExists(part)) ::CreateDirectoryA(part.c_str(), nullptr);
    }
}

HANDLE OpenLogFile() {
    const std::string path = SimpleLog::LogFilePath();
    if (FileExists(path)) {
        HANDLE file =
            ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) ::SetFilePointer(file, 0, nullptr, FILE_END);
        return file;
    }
    if (!DirectoryExists(LogFolder())) ForceFolders(LogFolder());
    return ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string BuildLine(std::string_view message) {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    char head[64];
    std::snprintf(head, sizeof head, "[%04u-%02u-%02u %02u:%02u:%02u.%03u][%lu]  ", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                  static_cast<unsigned long>(::GetCurrentThreadId()));
    std::string line = head;
    line.append(message);
    line += "\r\n";
    return line;
}

}  // namespace

void WriteLog(std::string_view message) {
    if (!debugSwitch || message.empty()) return;
    ::EnterCriticalSection(lock);
    try {
        if (!logFile) logFile = OpenLogFile();
        if (logFile != INVALID_HANDLE_VALUE) {
            const std::string line = BuildLine(message);
            DWORD written = 0;
            ::WriteFile(logFile, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        }
    } catch (...) {
        // The log never fails its caller; the line is lost.
    }
    ::LeaveCriticalSection(lock);
}

namespace SimpleLog {

void Initialize() {
    InitializeFromConfigFile(DriveOf(WindowsFolder()) + kConfigFileRelative);
}

void InitializeFromConfigFile(const std::string& configFile) {
    ::InitializeCriticalSection(&lockSection);
    lock = &lockSection;
    debugSwitch = IsDebugSwitchOn(configFile);
}

void Finalize() {
    if (!lock) return;
    if (debugSwitch) WriteLog(kSeparator);
    if (logFile && logFile != INVALID_HANDLE_VALUE) ::CloseHandle(logFile);
    logFile = nullptr;
    debugSwitch = false;
    ::DeleteCriticalSection(lock);
    lock = nullptr;
    delete moduleFolder;
    delete moduleFileName;
    moduleFolder = nullptr;
    moduleFileName = nullptr;
}

bool IsSwitchOn() {
    return debugSwitch;
}

std::string LogFilePath() {
    return LogFolder() + ModuleFileName() + "_" + std::to_string(::GetCurrentProcessId()) + ".log";
}

}  // namespace SimpleLog
