// A host process that drives the library's exports hard, in one process, as
// a long-lived product host would: many single passes (some from a second
// thread while the background service runs), many service start/stop
// cycles with passes in flight, and rounds of load, start, stop and unload.
// At the start and end of each phase it prints the process's thread and
// handle counts and the memory in use, which must come back; and it times
// how long a stop takes while a pass reads a very long file.
//
//   stress_host.exe DLL PASSES CYCLES ROUNDS [KEEPER-LIST LONG-PRODUCT-EXE]
//   stress_host.exe DLL --faults CYCLES DONE-FILE CLEAR-FILE
//
// With KEEPER-LIST and LONG-PRODUCT-EXE the last phase writes a keeper list
// naming that product (whose list names a file of several GiB) and measures
// the stop latency; the keeper list is put back afterwards. The process ends
// with 0 when every count came back and 1 when a check failed: the phase's
// line says which count did not come back and lists the threads (with the
// module each started in) and handles (with their kind) left over, and the
// last line names the failed phases. It prints a line beginning "CRASH" and
// ends with 2 on an unhandled exception. Its own threads are Win32 threads
// (hostsupport/HostThread.h says why).
//
// With --faults the products lie on a simulated disk that the script keeps
// failing at random (read errors, reads that wait, reads held for longer
// than a stop waits, files truncated): CYCLES service cycles, each with
// single passes on three threads of the host, every stop timed. Then the
// host creates DONE-FILE and waits for CLEAR-FILE, which the script
// creates once it has cleared every fault and let every held read go, and
// only then checks the counts: a stop that gave up on a held pass leaves
// that pass to end by itself.
#include <windows.h>
// After windows.h, which they build on.
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "hostsupport/HostThread.h"
#include "hostsupport/ProcessCounts.h"

namespace {

using MainPrefetchFunction = void(__stdcall*)(const char*);
using ServiceFunction = void(__stdcall*)();

struct Exports {
    HMODULE library = nullptr;
    MainPrefetchFunction mainPrefetch = nullptr;
    ServiceFunction stop = nullptr;
    ServiceFunction start = nullptr;
};

template <typename Function>
Function ExportAt(HMODULE library, int ordinal) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(::GetProcAddress(library, MAKEINTRESOURCEA(ordinal))));
}

bool Load(const std::string& path, Exports& exports) {
    exports.library = ::LoadLibraryA(path.c_str());
    if (!exports.library) return false;
    exports.mainPrefetch = ExportAt<MainPrefetchFunction>(exports.library, 1);
    exports.stop = ExportAt<ServiceFunction>(exports.library, 2);
    exports.start = ExportAt<ServiceFunction>(exports.library, 3);
    return exports.mainPrefetch && exports.stop && exports.start;
}

void Unload(Exports& exports) {
    if (exports.library) ::FreeLibrary(exports.library);
    exports = Exports{};
}

struct Counts {
    int threads = 0;
    DWORD handles = 0;
    SIZE_T privateKiB = 0;
    SIZE_T workingSetKiB = 0;
    std::set<DWORD> threadIds;
    std::set<std::uintptr_t> handleValues;
};

std::set<DWORD> ThreadIds() {
    std::set<DWORD> ids;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
    ::CloseHandle(snapshot);
    return ids;
}

std::set<std::uintptr_t> HandleValues() {
    std::set<std::uintptr_t> values;
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) values.insert(value);
    }
    return values;
}

Counts Measure() {
    Counts counts;
    counts.threads = processcounts::ThreadCount();
    counts.handles = processcounts::HandleCount();
    // Which ones, for the report of a check that fails.
    counts.threadIds = ThreadIds();
    counts.handleValues = HandleValues();
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof memory)) {
        counts.privateKiB = memory.PagefileUsage / 1024;
        counts.workingSetKiB = memory.WorkingSetSize / 1024;
    }
    return counts;
}

void Print(const char* phase, const char* when, const Counts& counts) {
    std::printf("%-8s %-5s threads=%d handles=%lu private=%lu KiB working-set=%lu KiB\n", phase, when,
                counts.threads, counts.handles, static_cast<unsigned long>(counts.privateKiB),
                static_cast<unsigned long>(counts.workingSetKiB));
    std::fflush(stdout);
}

// The module that holds address, by file name; "?" outside any module.
std::string ModuleOf(const void* address) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(address), &module))
        return "?";
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(module, path, MAX_PATH);
    const std::string name = path;
    return name.substr(name.find_last_of('\\') + 1);
}

// What is left over, so that a failed check says what it found: each thread
// with the module its start address lies in, each handle with its kind.
void PrintLeftOver(const char* phase, const Counts& before, const Counts& after) {
    using QueryThread = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    const auto queryThread = reinterpret_cast<QueryThread>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryInformationThread")));
    const auto queryObject =
        reinterpret_cast<QueryObject>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryObject")));
    for (DWORD id : after.threadIds) {
        if (before.threadIds.count(id)) continue;
        void* start = nullptr;
        if (HANDLE thread = ::OpenThread(THREAD_QUERY_INFORMATION, FALSE, id)) {
            if (queryThread)
                queryThread(thread, 9 /* ThreadQuerySetWin32StartAddress */, &start, sizeof start, nullptr);
            ::CloseHandle(thread);
        }
        std::printf("%-8s   left over: thread %lu starting at %p in %s\n", phase, id, start,
                    ModuleOf(start).c_str());
    }
    for (std::uintptr_t value : after.handleValues) {
        if (before.handleValues.count(value)) continue;
        alignas(8) char buffer[1024] = {};
        std::string kind = "?";
        if (queryObject && queryObject(reinterpret_cast<HANDLE>(value), 2 /* ObjectTypeInformation */, buffer,
                                       sizeof buffer, nullptr) >= 0) {
            const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
            kind.clear();
            for (USHORT i = 0; i < name->Length / 2; ++i) kind += static_cast<char>(name->Buffer[i]);
        }
        std::printf("%-8s   left over: handle 0x%lx, a %s\n", phase, static_cast<unsigned long>(value),
                    kind.c_str());
    }
    std::fflush(stdout);
}

// Threads and handles must be back where they were; the library's own
// threads end before the export that stops them returns, and a handle left
// open would grow with every round.
bool CameBack(const char* phase, const Counts& before) {
    // The system's own pool threads may take a moment to go.
    Counts after = Measure();
    int waits = 0;
    for (; waits < 20 && (after.threads > before.threads || after.handles > before.handles); ++waits) {
        ::Sleep(100);
        after = Measure();
    }
    Print(phase, "end", after);
    const bool threadsBack = after.threads <= before.threads;
    const bool handlesBack = after.handles <= before.handles;
    if (threadsBack && handlesBack) {
        if (waits == 0)
            std::printf("%-8s counts came back\n", phase);
        else
            std::printf("%-8s counts came back after %d waits of 100 ms\n", phase, waits);
    } else {
        std::printf("%-8s COUNTS DID NOT COME BACK: threads %d -> %d, handles %lu -> %lu\n", phase,
                    before.threads, after.threads, before.handles, after.handles);
        PrintLeftOver(phase, before, after);
    }
    std::fflush(stdout);
    return threadsBack && handlesBack;
}

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency{};
    ::QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Now() {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return now;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
    std::printf("CRASH code=0x%08lx address=%p\n", info->ExceptionRecord->ExceptionCode,
                info->ExceptionRecord->ExceptionAddress);
    std::fflush(stdout);
    ::ExitProcess(2);
    return EXCEPTION_EXECUTE_HANDLER;
}

// 1. Single passes: three in four on this thread, the others on a second
// thread at the same time, all while the background service runs beside them.
bool RunPasses(const Exports& exports, int passes) {
    // The first pass makes what the process keeps for good (the repository
    // library, the shell's folder lookups): the counts start after it.
    exports.mainPrefetch(nullptr);
    const Counts before = Measure();
    Print("passes", "start", before);
    const LARGE_INTEGER begin = Now();
    exports.start();
    Print("passes", "busy", Measure());  // the service's threads are running
    const int onSecondThread = passes / 4;
    HostThread second([&] {
        for (int pass = 0; pass < onSecondThread; ++pass) exports.mainPrefetch("Demo1");
    });
    for (int pass = onSecondThread; pass < passes; ++pass) exports.mainPrefetch(pass % 2 ? "" : nullptr);
    second.Join();
    exports.stop();
    std::printf("passes   %d passes in %.0f ms\n", passes, Milliseconds(begin, Now()));
    return CameBack("passes", before);
}

// 2. Service cycles, each with a single pass in flight beside the service's
// own first pass when it stops.
bool RunCycles(const Exports& exports, int cycles) {
    const Counts before = Measure();
    Print("cycles", "start", before);
    double longestStop = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        exports.start();
        HostThread single([&] { exports.mainPrefetch(nullptr); });
        const LARGE_INTEGER stopping = Now();
        exports.stop();
        longestStop = std::max(longestStop, Milliseconds(stopping, Now()));
        single.Join();
        if ((cycle + 1) % 25 == 0) {
            std::printf("cycles   %d done\n", cycle + 1);
            std::fflush(stdout);
        }
    }
    std::printf("cycles   %d cycles, longest stop %.0f ms\n", cycles, longestStop);
    return CameBack("cycles", before);
}

// 3. Load, start, stop, unload.
bool RunRound(const std::string& dll) {
    Exports exports;
    if (!Load(dll, exports)) return false;
    exports.start();
    exports.stop();
    Unload(exports);
    return true;
}

bool RunRounds(const std::string& dll, int rounds) {
    RunRound(dll);  // the same warm-up as for the passes
    const Counts before = Measure();
    Print("rounds", "start", before);
    for (int round = 0; round < rounds; ++round) {
        if (!RunRound(dll)) {
            std::printf("rounds   load failed in round %d\n", round);
            return false;
        }
    }
    std::printf("rounds   %d rounds\n", rounds);
    return CameBack("rounds", before);
}

std::string ReadWholeFile(const std::string& path) {
    std::string bytes;
    HANDLE file =
        ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char chunk[65536];
    DWORD read = 0;
    while (::ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
    ::CloseHandle(file);
    return bytes;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
    return ok && written == bytes.size();
}

// 4. Stop while a pass reads a very long file: the time stop takes.
bool RunStopLatency(const Exports& exports, const std::string& keeperList, const std::string& longExe) {
    std::string escaped;
    for (char c : longExe) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    const std::string saved = ReadWholeFile(keeperList);
    if (!WriteWholeFile(keeperList, "[{\"productID\":\"Long\",\"exe\":\"" + escaped + "\"}]")) {
        std::printf("latency  cannot write the keeper list %s (%lu)\n", keeperList.c_str(), ::GetLastError());
        return false;
    }

    const Counts before = Measure();
    Print("latency", "start", before);
    double shortest = 1e9, longest = 0;
    for (int trial = 0; trial < 5; ++trial) {
        exports.start();
        ::Sleep(300 + 200 * trial);  // the pass is well into the long file
        const LARGE_INTEGER stopping = Now();
        exports.stop();
        const double ms = Milliseconds(stopping, Now());
        shortest = std::min(shortest, ms);
        longest = std::max(longest, ms);
    }
    if (!WriteWholeFile(keeperList, saved))
        std::printf("latency  cannot put the keeper list back (%lu)\n", ::GetLastError());
    std::printf("latency  stop during a long pass: shortest %.1f ms, longest %.1f ms (5 trials)\n", shortest,
                longest);
    return CameBack("latency", before);
}

// 5. The products on a failing disk.
bool RunFaults(const Exports& exports, int cycles, const std::string& doneFile,
               const std::string& clearFile) {
    exports.mainPrefetch(nullptr);  // what the process keeps for good, as above
    const Counts before = Measure();
    Print("faults", "start", before);
    double longestStop = 0, totalStop = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        exports.start();
        std::vector<HostThread> singles;
        for (int i = 0; i < 3; ++i) singles.emplace_back([&] { exports.mainPrefetch(nullptr); });
        ::Sleep(static_cast<DWORD>(cycle * 137 % 500));
        const LARGE_INTEGER stopping = Now();
        exports.stop();
        const double ms = Milliseconds(stopping, Now());
        longestStop = std::max(longestStop, ms);
        totalStop += ms;
        for (HostThread& single : singles) single.Join();
        if ((cycle + 1) % 5 == 0) {
            std::printf("faults   %d done\n", cycle + 1);
            std::fflush(stdout);
        }
    }
    std::printf("faults   %d cycles, stop %.0f ms on average, longest %.0f ms\n", cycles,
                cycles ? totalStop / cycles : 0.0, longestStop);
    Print("faults", "busy", Measure());  // passes given up by a stop may still be held
    HANDLE done = ::CreateFileA(doneFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (done != INVALID_HANDLE_VALUE) ::CloseHandle(done);
    for (int waited = 0;
         waited < 120000 && ::GetFileAttributesA(clearFile.c_str()) == INVALID_FILE_ATTRIBUTES; waited += 50)
        ::Sleep(50);
    // The released passes end within moments; their threads then go.
    for (int waited = 0; waited < 10000 && Measure().threads > before.threads; waited += 100) ::Sleep(100);
    const bool back = CameBack("faults", before);
    // A stop of a service whose pass is not held returns within its wait.
    const bool stopsInTime = longestStop < 3000 + 2000;
    if (!stopsInTime) std::printf("faults   A STOP TOOK %.0f ms\n", longestStop);
    return back && stopsInTime;
}

}  // namespace

int main(int argc, char** argv) {
    ::SetUnhandledExceptionFilter(ReportCrash);
    if (argc < 5) {
        std::printf("usage: stress_host DLL PASSES CYCLES ROUNDS [KEEPER-LIST LONG-PRODUCT-EXE]\n");
        return 2;
    }
    const std::string dll = argv[1];
    if (std::string(argv[2]) == "--faults") {
        if (argc != 6) return 2;
        char drive[MAX_PATH] = {};
        if (::GetEnvironmentVariableA("PREFETCH_TEST_SYSTEMDRIVE", drive, MAX_PATH) > 0)
            ::SetEnvironmentVariableA("SYSTEMDRIVE", drive);
        Print("process", "start", Measure());
        Exports exports;
        if (!Load(dll, exports)) {
            std::printf("cannot load %s (%lu)\n", dll.c_str(), ::GetLastError());
            return 2;
        }
        const bool passed = RunFaults(exports, std::atoi(argv[3]), argv[4], argv[5]);
        Unload(exports);
        Print("process", "end", Measure());
        std::printf(passed ? "stress: faults: every count came back, every stop in time, no crash\n"
                           : "stress: FAILED in faults\n");
        return passed ? 0 : 1;
    }
    const int passes = std::atoi(argv[2]), cycles = std::atoi(argv[3]), rounds = std::atoi(argv[4]);
    // Wine gives every process a SYSTEMDRIVE of its own; the script passes
    // the demo's under another name.
    char systemDrive[MAX_PATH] = {};
    if (::GetEnvironmentVariableA("PREFETCH_TEST_SYSTEMDRIVE", systemDrive, MAX_PATH) > 0)
        ::SetEnvironmentVariableA("SYSTEMDRIVE", systemDrive);

    const Counts initial = Measure();
    Print("process", "start", initial);
    std::string failed;  // the phases whose check failed, in order
    const auto check = [&failed](const char* phase, bool passed) {
        if (!passed) failed += std::string(failed.empty() ? "" : ", ") + phase;
    };
    Exports exports;
    if (!Load(dll, exports)) {
        std::printf("cannot load %s (%lu)\n", dll.c_str(), ::GetLastError());
        return 2;
    }
    if (passes > 0) check("passes", RunPasses(exports, passes));
    if (cycles > 0) check("cycles", RunCycles(exports, cycles));
    if (argc >= 7) check("latency", RunStopLatency(exports, argv[5], argv[6]));
    Unload(exports);
    if (rounds > 0) check("rounds", RunRounds(dll, rounds));
    Print("process", "end", Measure());
    const bool allBack = failed.empty();
    if (allBack)
        std::printf("stress: every count came back, no crash\n");
    else
        std::printf("stress: FAILED in %s\n", failed.c_str());
    return allBack ? 0 : 1;
}
