/*
 * Loads the prefetch library into this process, proves by its exports that it is the right one,
 * and keeps pointers to its three functions. The option helpers work on the argument list before
 * that: they cut out what they recognise and leave the rest for the command. The log helpers
 * measure a pass from outside: take the log's size before the pass, then hand it to SummariseLog
 * as the starting offset, so that only lines appended since are counted.
 */
#include "HostLibrary.h"

#include <stdexcept>

#include "Command.h"
#include "rtl/FileBytes.h"
#include "rtl/StringList.h"

namespace prefetchctl {

namespace {

// Keeps the trailing separator, so a file name can be appended directly:
// "C:\Tools\prefetchctl.exe" gives "C:\Tools\". The buffer is zeroed and one longer than the limit
// passed, so the text is always terminated.
std::string OwnFolder() {
    char name[MAX_PATH + 1] = {};
    ::GetModuleFileNameA(nullptr, name, MAX_PATH);
    std::string path = name;
    return path.substr(0, path.find_last_of("\\/") + 1);
}

// The cast is unchecked: the caller must name the function type that really belongs to the
// ordinal.
template <typename Function>
Function Export(HMODULE module, WORD ordinal, const std::string& path) {
    FARPROC address = ::GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    if (!address) throw std::runtime_error("prefetchctl: " + path + " has no export with ordinal " +
                                           std::to_string(ordinal));
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

bool StartsWith(const std::string& text, const char* head) {
    return text.rfind(head, 0) == 0;
}

}  // namespace

// An empty path means the default library beside the program. module_ is loaded from path_, so
// path_ has to be declared first in the class.
HostLibrary::HostLibrary(const std::string& path)
    : path_(path.empty() ? OwnFolder() + "RAVuzEziZudevu.dll" : path),
      module_(::LoadLibraryA(path_.c_str())) {
    if (!module_)
        throw std::runtime_error("prefetchctl: cannot load " + path_ + " (error " +
                                 std::to_string(::GetLastError()) + ")");
    // A library that merely has ordinals 1 to 3 (every system DLL has) is
    // not this one: the three names must be there, at those ordinals. Any
    // error from here frees the library with its owner.
    const char* const names[] = {"MainPrefetch", "StopPrefetchReader", "StartPrefetchReader"};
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

// Only builds the name; the file need not exist. "C:\App\Lib.dll" in process 1234 gives
// "C:\App\Log\Lib.dll_1234.log".
std::string HostLibrary::LogFilePath() const {
    char name[MAX_PATH + 1] = {};
    ::GetModuleFileNameA(module_.Get(), name, MAX_PATH);
    const std::string full = name;
    const std::size_t cut = full.find_last_of('\\') + 1;
    return full.substr(0, cut) + "Log\\" + full.substr(cut) + "_" + std::to_string(::GetCurrentProcessId()) +
           ".log";
}

// Removes the first --dll and its value, so "--dll x run" leaves "run"; a repeated one stays in
// the list. Without the option the result is empty, which the constructor takes as the default.
std::string TakeDllOption(std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != "--dll") continue;
        if (i + 1 >= arguments.size()) throw std::runtime_error(MissingValueMessage("--dll"));
        const std::string path = arguments[i + 1];
        arguments.erase(arguments.begin() + static_cast<long>(i), arguments.begin() + static_cast<long>(i) + 2);
        return path;
    }
    return std::string();
}

// Changes the variable for the whole process, so call it before anything reads SYSTEMDRIVE.
void TakeSystemDriveOption(std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != "--system-drive") continue;
        if (i + 1 >= arguments.size()) throw std::runtime_error(MissingValueMessage("--system-drive"));
        ::SetEnvironmentVariableA("SYSTEMDRIVE", arguments[i + 1].c_str());
        arguments.erase(arguments.begin() + static_cast<long>(i), arguments.begin() + static_cast<long>(i) + 2);
        return;
    }
}

// A log that does not exist yet gives 0, which makes SummariseLog start at the beginning.
unsigned long long FileSizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

PassSummary SummariseLog(const std::string& logFile, unsigned long long from) {
    PassSummary summary;
    std::string bytes;
    try {
        bytes = ReadFileSharingRead(logFile);
    } catch (...) {
        return summary;
    }
    summary.logFound = true;
    // A log shorter than the offset is read from its start; substr would throw on an offset past
    // the end.
    if (from > bytes.size()) from = 0;
    TStringList lines;
    lines.SetText(std::string_view(bytes).substr(from));
    for (const std::string& line : lines) {
        // "[time][thread]  message"
        const std::size_t head = line.find("]  ");
        if (head == std::string::npos) continue;
        const std::string message = line.substr(head + 3);
        // Compared whole, while the others match by prefix because a name or message follows.
        if (message == "PreReadImageFromPF begin") ++summary.productFolders;
        else if (StartsWith(message, "PreReadImage ReadFile: ") || StartsWith(message, "PreReadImage LoadLibraryExA: "))
            ++summary.filesRead;
        else if (StartsWith(message, "DirFileToList: ")) ++summary.folderEntries;
        else if (StartsWith(message, "PreReadImageFromPF Exception:")) ++summary.exceptions;
    }
    return summary;
}

}  // namespace prefetchctl
