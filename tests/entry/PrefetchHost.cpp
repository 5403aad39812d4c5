// A host process for the library's exports, as a product's own host would
// be: it loads the DLL, calls its exports by ordinal (or by name) in the
// order its arguments give, and prints one line per step, so that a test
// can run it with an environment of its own (PREFETCH_TEST_SYSTEMDRIVE
// becomes SYSTEMDRIVE, naming the fixture that holds the repository library
// and the keeper list; "*unset*" removes SYSTEMDRIVE).
//
//   prefetch_host.exe [--preload OTHER.DLL] DLL STEP...
//   --preload loads another library first and keeps it loaded (for a host
//   that already has, say, the shared GCC runtime when it loads ours).
//   steps: main:ID  main-null  main-empty  main-byname:ID  start  stop
//          start-byname  stop-byname  sleep:MS  free  load  count
//          main-thread:ID (MainPrefetch on a second thread, joined at "join")  join
//          cd:FOLDER  tid (prints the host thread's ID)  esp (prints how far
//          MainPrefetch moves the caller's stack)  modules  memory (prints
//          the process's committed private memory in KB)  mapped (prints
//          whether the library is still loaded in the process)
//          touch:FILE (creates FILE)  await:FILE (waits, at most 120 s,
//          until FILE exists): a test steers the host's steps through them
//          unmapped (waits up to 20 s for the library to be unloaded, then
//          prints "mapped" as above)  repo-mapped (prints whether a
//          QXAppRepo.dll is loaded in the process)
//          gate-arm:DLL (loads the loader gate of tests/scheduler and arms
//          it: the next thread to start waits in the loader, holding it)
//          gate-wait (until a thread waits there)  gate-release
//          slot (prints the thread-local slot the process would be given
//          next)  loaded:NAME (prints whether a module NAME is loaded)
//          no-thread-calls (sets the loader's flag that keeps thread start
//          and end notifications from the library, as Windows XP's loader
//          treats a library loaded at run time)
// Each step prints "<step> ms=<elapsed>"; "count" prints the process's
// thread and handle counts; "modules" which of the system libraries that the
// library binds on first use are loaded in the process.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hostsupport/HostThread.h"
#include "hostsupport/ProcessCounts.h"

namespace {

using MainPrefetchFunction = void(__stdcall*)(const char*);
using ServiceFunction = void(__stdcall*)();

HMODULE library = nullptr;
std::string libraryPath;

FARPROC Export(const char* nameOrOrdinal) {
    FARPROC address = ::GetProcAddress(library, nameOrOrdinal);
    if (!address) {
        std::printf("missing export\n");
        std::fflush(stdout);
        ::ExitProcess(3);
    }
    return address;
}

MainPrefetchFunction MainPrefetchAt(const char* nameOrOrdinal) {
    return reinterpret_cast<MainPrefetchFunction>(reinterpret_cast<void*>(Export(nameOrOrdinal)));
}
ServiceFunction ServiceAt(const char* nameOrOrdinal) {
    return reinterpret_cast<ServiceFunction>(reinterpret_cast<void*>(Export(nameOrOrdinal)));
}

// How far MainPrefetch moves the caller's stack: a stdcall callee removes
// its one argument, so the stack is where it was before the push (0).
int MainPrefetchStackDelta() {
    MainPrefetchFunction function = MainPrefetchAt(MAKEINTRESOURCEA(1));
    static const char noSuchProduct[] = "no-such-product";
    const char* argument = noSuchProduct;
    unsigned before = 0, after = 0;
    asm volatile(
        "movl %%esp, %0\n\t"
        "pushl %2\n\t"
        "call *%3\n\t"
        "movl %%esp, %1\n\t"
        "movl %0, %%esp"
        : "=&r"(before), "=&r"(after)
        : "m"(argument), "r"(function)
        : "eax", "ecx", "edx", "memory", "cc");
    return static_cast<int>(before - after);
}

// The slot TlsAlloc would give now; given back at once.
DWORD NextTlsSlot() {
    const DWORD slot = ::TlsAlloc();
    if (slot != TLS_OUT_OF_INDEXES) ::TlsFree(slot);
    return slot;
}

// Sets the no-thread-calls flag in the loader's entry for module, which the
// loader reads when a thread starts or ends; false when there is no entry.
// Only for this host: nothing else loads or frees a library meanwhile.
bool StopThreadCallsTo(HMODULE module) {
    using FindEntry = LONG(NTAPI*)(void* address, void** entry);
    const auto find = reinterpret_cast<FindEntry>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "LdrFindEntryForAddress")));
    void* entry = nullptr;
    if (!module || !find || find(module, &entry) != 0 || !entry) return false;
    // The 32-bit entry: three list links (24 bytes), the base, the entry
    // point, the image size (12) and two counted names (16), then the flags.
    constexpr std::size_t flagsOffset = 0x34;
    constexpr ULONG noThreadCalls = 0x00040000;
    *reinterpret_cast<ULONG*>(static_cast<char*>(entry) + flagsOffset) |= noThreadCalls;
    return true;
}

bool StartsWith(const std::string& text, const char* head) {
    return text.rfind(head, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 3 && std::string(argv[1]) == "--preload") {
        // Altered search path: the other library's own imports are found
        // beside it.
        std::string other = argv[2];
        for (char& c : other)
            if (c == '/') c = '\\';
        if (!::LoadLibraryExA(other.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
            std::printf("preload failed %lu\n", ::GetLastError());
            return 4;
        }
        first = 3;
    }
    if (argc < first + 1) return 2;
    libraryPath = argv[first];
    // Wine sets SYSTEMDRIVE afresh in every process it starts, so the test
    // passes the fixture's drive under a name of its own.
    char systemDrive[MAX_PATH] = {};
    if (::GetEnvironmentVariableA("PREFETCH_TEST_SYSTEMDRIVE", systemDrive, MAX_PATH) > 0)
        ::SetEnvironmentVariableA("SYSTEMDRIVE",
                                  std::string(systemDrive) == "*unset*" ? nullptr : systemDrive);
    library = ::LoadLibraryA(libraryPath.c_str());
    if (!library) {
        std::printf("load failed %lu\n", ::GetLastError());
        return 3;
    }
    std::vector<HostThread> others;
    HANDLE gateEntered = nullptr;
    HANDLE gateRelease = nullptr;
    // Looked up before the gate holds the loader: looking up needs it too.
    ServiceFunction stopAtGate = nullptr;
    for (int i = first + 1; i < argc; ++i) {
        const std::string step = argv[i];
        const DWORD start = ::GetTickCount();
        if (StartsWith(step, "main:")) {
            MainPrefetchAt(MAKEINTRESOURCEA(1))(step.c_str() + 5);
        } else if (StartsWith(step, "main-byname:")) {
            MainPrefetchAt("MainPrefetch")(step.c_str() + 12);
        } else if (step == "main-null") {
            MainPrefetchAt(MAKEINTRESOURCEA(1))(nullptr);
        } else if (step == "main-empty") {
            MainPrefetchAt(MAKEINTRESOURCEA(1))("");
        } else if (StartsWith(step, "main-thread:")) {
            const std::string id = step.substr(12);
            MainPrefetchFunction mainPrefetch = MainPrefetchAt(MAKEINTRESOURCEA(1));
            others.emplace_back([mainPrefetch, id] { mainPrefetch(id.c_str()); });
        } else if (step == "join") {
            for (HostThread& other : others) other.Join();
            others.clear();
        } else if (step == "start") {
            ServiceAt(MAKEINTRESOURCEA(3))();
        } else if (step == "stop") {
            (stopAtGate ? stopAtGate : ServiceAt(MAKEINTRESOURCEA(2)))();
        } else if (step == "start-byname") {
            ServiceAt("StartPrefetchReader")();
        } else if (step == "stop-byname") {
            ServiceAt("StopPrefetchReader")();
        } else if (StartsWith(step, "sleep:")) {
            ::Sleep(static_cast<DWORD>(std::stoul(step.substr(6))));
        } else if (StartsWith(step, "touch:")) {
            const HANDLE file =
                ::CreateFileA(step.c_str() + 6, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
        } else if (StartsWith(step, "await:")) {
            for (int waited = 0;
                 waited < 120000 && ::GetFileAttributesA(step.c_str() + 6) == INVALID_FILE_ATTRIBUTES;
                 waited += 20)
                ::Sleep(20);
        } else if (StartsWith(step, "cd:")) {
            ::SetCurrentDirectoryA(step.c_str() + 3);
        } else if (step == "tid") {
            std::printf("tid %lu\n", ::GetCurrentThreadId());
            std::fflush(stdout);
            continue;
        } else if (step == "esp") {
            std::printf("esp-delta %d\n", MainPrefetchStackDelta());
            std::fflush(stdout);
            continue;
        } else if (step == "free") {
            ::FreeLibrary(library);
            library = nullptr;
        } else if (step == "load") {
            library = ::LoadLibraryA(libraryPath.c_str());
        } else if (step == "mapped") {
            std::printf("mapped %d\n", ::GetModuleHandleA(libraryPath.c_str()) != nullptr);
            std::fflush(stdout);
            continue;
        } else if (step == "repo-mapped") {
            std::printf("repo-mapped %d\n", ::GetModuleHandleA("QXAppRepo.dll") != nullptr);
            std::fflush(stdout);
            continue;
        } else if (step == "unmapped") {
            const DWORD begin = ::GetTickCount();
            while (::GetModuleHandleA(libraryPath.c_str()) && ::GetTickCount() - begin < 20000) ::Sleep(10);
            std::printf("mapped %d\n", ::GetModuleHandleA(libraryPath.c_str()) != nullptr);
            std::fflush(stdout);
            continue;
        } else if (StartsWith(step, "gate-arm:")) {
            const HMODULE gate = ::LoadLibraryA(step.c_str() + 9);
            const std::string events = "LoaderGate-" + std::to_string(::GetCurrentProcessId());
            gateEntered = ::CreateEventA(nullptr, TRUE, FALSE, (events + "-entered").c_str());
            gateRelease = ::CreateEventA(nullptr, TRUE, FALSE, (events + "-release").c_str());
            const FARPROC armAddress = gate ? ::GetProcAddress(gate, "ArmThreadStartGate") : nullptr;
            const auto arm = reinterpret_cast<void (*)()>(reinterpret_cast<void*>(armAddress));
            if (!arm || !gateEntered || !gateRelease) {
                std::printf("gate failed\n");
                return 2;
            }
            stopAtGate = ServiceAt(MAKEINTRESOURCEA(2));
            arm();
        } else if (step == "gate-wait") {
            if (::WaitForSingleObject(gateEntered, 20000) != WAIT_OBJECT_0) {
                std::printf("gate not entered\n");
                return 2;
            }
        } else if (step == "gate-release") {
            ::SetEvent(gateRelease);
        } else if (step == "slot") {
            std::printf("slot %lu\n", NextTlsSlot());
            std::fflush(stdout);
            continue;
        } else if (StartsWith(step, "loaded:")) {
            std::printf("loaded %s=%d\n", step.c_str() + 7, ::GetModuleHandleA(step.c_str() + 7) != nullptr);
            std::fflush(stdout);
            continue;
        } else if (step == "no-thread-calls") {
            if (!StopThreadCallsTo(library)) {
                std::printf("no loader entry\n");
                return 4;
            }
        } else if (step == "memory") {
            std::printf("memory kb=%zu\n", processcounts::PrivateBytes() / 1024);
            std::fflush(stdout);
            continue;
        } else if (step == "count") {
            std::printf("count threads=%d handles=%lu\n", processcounts::ThreadCount(),
                        processcounts::HandleCount());
            std::fflush(stdout);
            continue;
        } else if (step == "modules") {
            std::printf(
                "modules user32=%d shell32=%d ole32=%d\n", ::GetModuleHandleA("user32.dll") != nullptr,
                ::GetModuleHandleA("shell32.dll") != nullptr, ::GetModuleHandleA("ole32.dll") != nullptr);
            std::fflush(stdout);
            continue;
        } else {
            std::printf("unknown step %s\n", step.c_str());
            return 2;
        }
        std::printf("%s ms=%lu\n", step.c_str(), ::GetTickCount() - start);
        std::fflush(stdout);
    }
    for (HostThread& other : others) other.Join();
    if (library) ::FreeLibrary(library);
    std::printf("done\n");
    return 0;
}
