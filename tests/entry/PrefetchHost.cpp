// A host process for the library's exports, as a product's own host would
// be: it loads the DLL, calls its exports by ordinal (or by name) in the
// order its arguments give, and prints one line per step, so that a test
// can run it with an environment of its own (PREFETCH_TEST_SYSTEMDRIVE
// becomes SYSTEMDRIVE, naming the fixture that holds the repository library
// and the keeper list).
//
//   prefetch_host.exe DLL STEP...
//   steps: main:ID  main-null  main-empty  main-byname:ID  start  stop
//          start-byname  stop-byname  sleep:MS  free  load  count
//          main-thread:ID (MainPrefetch on a second thread, joined at "join")  join
//          cd:FOLDER  tid (prints the host thread's ID)  esp (prints how far
//          MainPrefetch moves the caller's stack)  modules  memory (prints
//          the process's committed private memory in KB)  mapped (prints
//          whether the library is still loaded in the process)
//          touch:FILE (creates FILE)  await:FILE (waits, at most 120 s,
//          until FILE exists): a test steers the host's steps through them
//          unmapped-wait (waits, at most 120 s, until the library is no
//          longer loaded in the process, after "free")
// Each step prints "<step> ms=<elapsed>"; "count" prints the process's
// thread and handle counts; "modules" which of the system libraries that the
// library binds on first use are loaded in the process.
#include <windows.h>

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

bool StartsWith(const std::string& text, const char* head) {
    return text.rfind(head, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    libraryPath = argv[1];
    // Wine sets SYSTEMDRIVE afresh in every process it starts, so the test
    // passes the fixture's drive under a name of its own.
    char systemDrive[MAX_PATH] = {};
    if (::GetEnvironmentVariableA("PREFETCH_TEST_SYSTEMDRIVE", systemDrive, MAX_PATH) > 0)
        ::SetEnvironmentVariableA("SYSTEMDRIVE", systemDrive);
    library = ::LoadLibraryA(libraryPath.c_str());
    if (!library) {
        std::printf("load failed %lu\n", ::GetLastError());
        return 3;
    }
    std::vector<HostThread> others;
    for (int i = 2; i < argc; ++i) {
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
            ServiceAt(MAKEINTRESOURCEA(2))();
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
        } else if (step == "unmapped-wait") {
            for (int waited = 0; waited < 120000 && ::GetModuleHandleA(libraryPath.c_str()); waited += 20)
                ::Sleep(20);
        } else if (step == "mapped") {
            std::printf("mapped %d\n", ::GetModuleHandleA(libraryPath.c_str()) != nullptr);
            std::fflush(stdout);
            continue;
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
