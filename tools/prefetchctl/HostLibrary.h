// The product library loaded as a host loads it: LoadLibrary, the exports
// found by ordinal, FreeLibrary at the end. Used by `prefetchctl run` and
// `prefetchctl service`.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "rtl/Handles.h"

namespace prefetchctl {

class HostLibrary {
public:
    using MainPrefetchFunction = void(__stdcall*)(const char* productID);
    using ServiceFunction = void(__stdcall*)();

    // Loads path (the DLL beside prefetchctl.exe when empty); throws with a
    // message when it cannot be loaded or lacks an export.
    explicit HostLibrary(const std::string& path);
    HostLibrary(const HostLibrary&) = delete;
    HostLibrary& operator=(const HostLibrary&) = delete;

    const std::string& Path() const { return path_; }
    MainPrefetchFunction MainPrefetch() const { return mainPrefetch_; }
    ServiceFunction StopPrefetchReader() const { return stopPrefetchReader_; }
    ServiceFunction StartPrefetchReader() const { return startPrefetchReader_; }

    // The library's debug log of this process: <dll folder>Log\<dll name>_<pid>.log.
    std::string LogFilePath() const;

private:
    std::string path_;
    UniqueModule module_;
    MainPrefetchFunction mainPrefetch_ = nullptr;
    ServiceFunction stopPrefetchReader_ = nullptr;
    ServiceFunction startPrefetchReader_ = nullptr;
};

// Why the library at path cannot be used, in words, from what is at the
// path and the error LoadLibrary gave: no such file, a folder, not a 32-bit
// Windows library, or a library whose own dependencies are missing.
std::wstring WhyNotLoadable(const std::wstring& path, DWORD error);

// "--dll PATH" taken out of arguments; empty when absent. Throws UsageError
// when the option has no value.
std::string TakeDllOption(std::vector<std::string>& arguments, const char* command);

// "--system-drive DRIVE" taken out of arguments and made this process's
// SYSTEMDRIVE, below which the pass looks for the repository library and
// the keeper list (a folder may stand for a drive, as in the tests). A
// trailing backslash is dropped, as SYSTEMDRIVE has none ("C:"); a drive or
// folder that does not exist gets a warning on standard error. Throws
// UsageError when the option has no value.
void TakeSystemDriveOption(std::vector<std::string>& arguments, const char* command);

// What the debug log says about one pass, from its lines written after the
// byte offset `from`.
struct PassSummary {
    bool logFound = false;   // the log grew past `from`: the debug log is on
    int passesStarted = 0;   // "MainPrefetch FilterPID:" lines
    int productFolders = 0;  // product lists interpreted
    int filesRead = 0;       // files read through the cache or mapped
    int folderEntries = 0;   // folder entries walked
    int exceptions = 0;      // lines reporting an error of a list
    // "PreRead pauses: N, M ms in all", one at the end of each service pass:
    // the passes that ended, and how often and how long they gave way.
    int passesEnded = 0;
    unsigned long long pauses = 0;
    unsigned long long pausedMs = 0;
};
PassSummary SummariseLog(const std::string& logFile, unsigned long long from);
unsigned long long FileSizeOf(const std::string& path);

}  // namespace prefetchctl
