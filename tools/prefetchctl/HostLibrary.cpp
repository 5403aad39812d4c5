/*
 * Loads the prefetch library, binds its three exports and reads back from its log what a pass did.
 * The constructor checks the exports before it fetches them, so a HostLibrary that exists has all
 * three functions bound. The two Take functions remove an option and its value from the arguments
 * before a command looks at the rest; the one for the system drive changes this process's
 * environment, so it has to run before the pass it is meant for. LogFilePath names a log that
 * SummariseLog can count from a given offset. A failed load or a missing option value throws,
 * while an unreadable log only gives an empty summary.
 */
#include "HostLibrary.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Command.h"
#include "rtl/FileBytes.h"
#include "rtl/Exceptions.h"
#include "rtl/StringList.h"
#include "rtl/Text.h"

namespace prefetchctl {

namespace {

// Keeps the trailing separator, so a file name can be appended directly:
// "C:\Tools\prefetchctl.exe" gives "C:\Tools\". Without a separator, npos + 1 wraps to 0 and the
// result is empty.
std::string OwnFolder() {
    char name[MAX_PATH + 1] = {};
    ::GetModuleFileNameA(nullptr, name, MAX_PATH);
    std::string path = name;
    return path.substr(0, path.find_last_of("\\/") + 1);
}

template <typename Function>
Function Export(HMODULE module, WORD ordinal, const std::string& path) {
    FARPROC address = ::GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    if (!address) throw std::runtime_error("prefetchctl: " + path + " has no export with ordinal " +
                                           std::to_string(ordinal));
    // The cast checks nothing: Function must match the export's real signature and calling
    // convention.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, const char* head) {
    return text.rfind(head, 0) == 0;
}

}  // namespace

// module_ is loaded from path_, and members are initialised in the order the class declares them,
// so path_ has to be declared before module_.
HostLibrary::HostLibrary(const std::string& path)
    : path_(path.empty() ? OwnFolder() + "RAVuzEziZudevu.dll" : path),
      module_(::LoadLibraryA(path_.c_str())) {
    if (!module_) {
        // Fetched before anything else, because the calls that build the message may overwrite the
        // thread's last error.
        const DWORD error = ::GetLastError();
        throw std::runtime_error("prefetchctl: cannot load " + path_ + ": " +
                                 WideToAnsi(WhyNotLoadable(AnsiToWide(path_), error)) +
                                 (path.empty() ? " (the library beside prefetchctl.exe; --dll names another)" : ""));
    }
    // A library that merely has ordinals 1 to 3 (every system DLL has) is
    // not this one: the three names must be there, at those ordinals. Any
    // error from here frees the library with its owner.
    const char* const names[] = {"MainPrefetch", "StopPrefetchReader", "StartPrefetchReader"};
    // Ordinals start at 1 and the array at 0, so ordinal 2 is checked against names[1],
    // "StopPrefetchReader". Both lookups must give the same address.
    for (WORD ordinal = 1; ordinal <= 3; ++ordinal) {
        const FARPROC byName = ::GetProcAddress(module_.Get(), names[ordinal - 1]);
        if (!byName || byName != ::GetProcAddress(module_.Get(), MAKEINTRESOURCEA(ordinal)))
            throw std::runtime_error("prefetchctl: " + path_ + " is not the prefetch library: it does not export " +
                                     names[ordinal - 1] + " at ordinal " + std::to_string(ordinal));
    }
    mainPrefetch_ = Export<MainPrefetchFunction>(module_.Get(), 1, path_);
    stopPrefetchReader_ = Export<ServiceFunction>(module_.Get(), 2, path_);
    startPrefetchReader_ = Export<ServiceFunction>(module_.Get(), 3, path_);
}

// Built from the loaded module's full name, as path_ may be a bare name. For
// "C:\Tools\RAVuzEziZudevu.dll" in process 4120 it gives
// "C:\Tools\Log\RAVuzEziZudevu.dll_4120.log".
std::string HostLibrary::LogFilePath() const {
    char name[MAX_PATH + 1] = {};
    ::GetModuleFileNameA(module_.Get(), name, MAX_PATH);
    const std::string full = name;
    const std::size_t cut = full.find_last_of('\\') + 1;
    return full.substr(0, cut) + "Log\\" + full.substr(cut) + "_" + std::to_string(::GetCurrentProcessId()) +
           ".log";
}

// Takes the load error as an argument because GetFileAttributesW may replace the last error. What
// the path itself shows, nothing there or a folder, is reported ahead of the error code.
std::wstring WhyNotLoadable(const std::wstring& path, DWORD error) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A bare name is looked for along the search path, not at the path.
        if (path.find_first_of(L"\\/:") == std::wstring::npos)
            return L"no library of that name on the search path";
        return L"no such file";
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return L"a folder, not a library";
    switch (error) {
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_INVALID_EXE_SIGNATURE:
        case ERROR_EXE_MARKED_INVALID:
            return L"not a 32-bit Windows library (error " + std::to_wstring(error) + L")";
        case ERROR_MOD_NOT_FOUND:
            return L"a library it needs is missing (error 126)";
        case ERROR_DLL_INIT_FAILED:
            return L"its start-up code failed (error 1114)";
        default:
            return L"error " + std::to_wstring(error) + L": " + AnsiToWide(SystemErrorMessage(error));
    }
}

// Takes the first --dll only, and whatever follows it is the value, even another option. From "a
// --dll x.dll b" it returns "x.dll" and leaves "a b". Empty means the option was absent, which the
// HostLibrary constructor answers with its default path.
std::string TakeDllOption(std::vector<std::string>& arguments, const char* command) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != "--dll") continue;
        if (i + 1 >= arguments.size()) throw UsageError(MissingValueMessage(command, "--dll"));
        const std::string path = arguments[i + 1];
        arguments.erase(arguments.begin() + static_cast<long>(i), arguments.begin() + static_cast<long>(i) + 2);
        return path;
    }
    return std::string();
}

void TakeSystemDriveOption(std::vector<std::string>& arguments, const char* command) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != "--system-drive") continue;
        if (i + 1 >= arguments.size()) throw UsageError(MissingValueMessage(command, "--system-drive"));
        std::string drive = arguments[i + 1];
        // "C:\" and "C:" name the same drive; the pass appends "\Talwick\...".
        while (!drive.empty() && (drive.back() == '\\' || drive.back() == '/')) drive.pop_back();
        // The backslash is put back for the check, because "C:" alone means the current folder on
        // that drive. A missing drive only brings a warning; the variable is set all the same.
        const DWORD attributes = ::GetFileAttributesA((drive + "\\").c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            std::fprintf(stderr,
                         "prefetchctl %s: warning: the system drive \"%s\" does not exist, so a pass finds "
                         "neither the repository library nor the keeper list below it\n",
                         command, drive.c_str());
        ::SetEnvironmentVariableA("SYSTEMDRIVE", drive.c_str());
        arguments.erase(arguments.begin() + static_cast<long>(i), arguments.begin() + static_cast<long>(i) + 2);
        return;
    }
}

// Gives 0 for a file that is not there, which as the from of SummariseLog means the whole log.
unsigned long long FileSizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A service pass's last line: "PreRead pauses: N, M ms in all".
constexpr const char* kPausesLine = "PreRead pauses: ";

// Reads both figures into locals first, so a line that does not parse leaves the summary
// untouched: "3, 450 ms in all" adds one ended pass, 3 pauses and 450 ms.
void CountPauses(const char* figures, PassSummary& summary) {
    unsigned long long pauses = 0, ms = 0;
    if (std::sscanf(figures, "%llu, %llu ms", &pauses, &ms) != 2) return;
    ++summary.passesEnded;
    summary.pauses += pauses;
    summary.pausedMs += ms;
}

// Counts by matching the wording of the library's log lines, so a message reworded there silently
// stops being counted here.
PassSummary SummariseLog(const std::string& logFile, unsigned long long from) {
    PassSummary summary;
    std::string bytes;
    try {
        // The library holds its log open for writing while it is loaded.
        bytes = ReadFileBeingWritten(logFile);
    } catch (...) {
        // All counts are zero and logFound is false, so the caller sees an unreadable log as no
        // log.
        return summary;
    }
    // A log of an earlier process with the same ID may be there already;
    // only lines written after from are this run's.
    if (from > bytes.size()) from = 0;
    // A log that exists but has nothing after from counts as not found. With from at 5000 and a
    // log of 1200 bytes, from has become 0 and the whole log is counted; substr below would throw
    // on an offset past the end.
    summary.logFound = bytes.size() > from;
    TStringList lines;
    lines.SetText(std::string_view(bytes).substr(from));
    for (const std::string& line : lines) {
        // "[time][thread]  message"
        const std::size_t head = line.find("]  ");
        if (head == std::string::npos) continue;
        const std::string message = line.substr(head + 3);
        if (StartsWith(message, "MainPrefetch FilterPID:")) ++summary.passesStarted;
        else if (message == "PreReadImageFromPF begin") ++summary.productFolders;
        else if (StartsWith(message, "PreReadImage ReadFile: ") || StartsWith(message, "PreReadImage LoadLibraryExA: "))
            ++summary.filesRead;
        else if (StartsWith(message, "DirFileToList: ")) ++summary.folderEntries;
        else if (StartsWith(message, "PreReadImageFromPF Exception:")) ++summary.exceptions;
        else if (StartsWith(message, kPausesLine)) CountPauses(message.c_str() + std::strlen(kPausesLine), summary);
    }
    return summary;
}

}  // namespace prefetchctl
