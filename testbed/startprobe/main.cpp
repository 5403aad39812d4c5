// main.exe of the start probe: a small desktop product whose start is what a
// prefetch pass exists to speed up. It starts as such a product does: it
// loads its own DLLs (every startmod*.dll beside it, by full path, in name
// order), touches every page of their data through their one export, reads
// each file of its data\ folder once, and then prints how long that took.
//
// The time runs from the first line of main to the end of the last read,
// measured with QueryPerformanceCounter: it leaves out the process start
// (under Wine mostly Wine's own, which a pass cannot change) and takes in
// everything the product's DLLs and data files cost. Beside it, the time
// since the process was created (GetProcessTimes against the system clock),
// which also holds the mapping of main.exe itself. The one output line
// begins "start: 71.284 ms from main's entry", says in brackets what was
// loaded and read, and ends "; 102.5 ms since the process was created".
// A missing or unloadable DLL, a DLL without the export or an unreadable data
// file ends the process with 1 and a message on standard error: a start that
// did not happen is never reported as a time.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "rtl/Handles.h"
#include "rtl/Text.h"

namespace {

using TouchModulePagesFunction = std::uint32_t (*)(std::uint32_t* dataBytes);

constexpr DWORD kReadChunk = 256 * 1024;

class StartFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::wstring OwnFolder() {
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) throw StartFailure("cannot find main.exe's own path");
    path.resize(length);
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// The plain files in folder that match pattern, sorted by name.
std::vector<std::wstring> FilesIn(const std::wstring& folder, const wchar_t* pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    UniqueFindHandle find(::FindFirstFileW((folder + pattern).c_str(), &found));
    if (!find) return names;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(found.cFileName);
    } while (::FindNextFileW(find.Get(), &found));
    std::sort(names.begin(), names.end());
    return names;
}

struct StartWork {
    int modules = 0;
    std::uint64_t moduleBytes = 0;
    int dataFiles = 0;
    std::uint64_t dataBytes = 0;
};

// Loads each module and touches its pages; the modules stay loaded, as a
// running product's do.
void LoadModules(const std::wstring& folder, std::vector<UniqueModule>& loaded, StartWork& work) {
    const std::vector<std::wstring> names = FilesIn(folder, L"startmod*.dll");
    if (names.empty()) throw StartFailure("no startmod*.dll beside main.exe");
    for (const std::wstring& name : names) {
        UniqueModule module(::LoadLibraryW((folder + name).c_str()));
        if (!module) {
            throw StartFailure("cannot load " + WideToAnsi(name) + " (error " +
                               std::to_string(::GetLastError()) + ")");
        }
        const auto touch = reinterpret_cast<TouchModulePagesFunction>(
            reinterpret_cast<void*>(::GetProcAddress(module.Get(), "TouchModulePages")));
        if (touch == nullptr) throw StartFailure(WideToAnsi(name) + " does not export TouchModulePages");
        std::uint32_t bytes = 0;
        touch(&bytes);
        loaded.push_back(std::move(module));
        ++work.modules;
        work.moduleBytes += bytes;
    }
}

void ReadDataFiles(const std::wstring& folder, StartWork& work) {
    std::vector<char> buffer(kReadChunk);
    for (const std::wstring& name : FilesIn(folder, L"*")) {
        UniqueFileHandle file(::CreateFileW((folder + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) throw StartFailure("cannot open data\\" + WideToAnsi(name));
        DWORD got = 0;
        do {
            if (!::ReadFile(file.Get(), buffer.data(), kReadChunk, &got, nullptr)) {
                throw StartFailure("cannot read data\\" + WideToAnsi(name));
            }
            work.dataBytes += got;
        } while (got > 0);
        ++work.dataFiles;
    }
}

double MillisecondsSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER now{}, frequency{};
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

// Milliseconds from the process's creation to now; negative when the
// system does not say.
double MillisecondsSinceProcessCreation() {
    FILETIME created{}, exited{}, kernel{}, user{}, now{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1;
    ::GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return static_cast<double>(static_cast<std::int64_t>(ticks(now) - ticks(created))) / 10000.0;
}

double Mib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

}  // namespace

int main() {
    LARGE_INTEGER start{};
    ::QueryPerformanceCounter(&start);
    try {
        const std::wstring folder = OwnFolder();
        std::vector<UniqueModule> loaded;
        StartWork work;
        LoadModules(folder, loaded, work);
        ReadDataFiles(folder + L"data\\", work);
        const double elapsed = MillisecondsSince(start);
        const double sinceCreation = MillisecondsSinceProcessCreation();
        std::printf(
            "start: %.3f ms from main's entry (%d DLLs, %.1f MiB touched; %d data files, %.1f MiB read); "
            "%.1f ms since the process was created\n",
            elapsed, work.modules, Mib(work.moduleBytes), work.dataFiles, Mib(work.dataBytes), sinceCreation);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "main: the start failed: %s\n", error.what());
        return 1;
    }
}
