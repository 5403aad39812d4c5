// A host that loads and frees the library many times in one process, as a
// long-lived product host might, and shows what each round leaves behind:
// the thread-local slot the process would be given next (a slot that a load
// takes and its unload does not give back moves it up by one per round), the
// number of free slots (which also sees a slot kept above a freed one), the
// open handles and the threads. Each round loads the library, runs one pass
// through MainPrefetch (on the library's worker thread) unless --no-pass is
// given, and frees it.
//
//   load_free_rounds.exe DLL ROUNDS [--no-pass] [--preload OTHER.DLL]
//
// PREFETCH_TEST_SYSTEMDRIVE, when set, becomes SYSTEMDRIVE (Wine sets that
// afresh in every process), so that the passes read the keeper list of a
// machine of one's own: a list that is not JSON makes every pass raise.
//
// --preload loads another library first and keeps it loaded for all rounds
// (the toolchain's libgcc_s_dw2-1.dll, say: a host with the shared GCC
// runtime; its own imports are looked for beside it).
//
// Prints the figures at the start, every 1,000 rounds and at the end, and
// ends with 0 when every round loaded and the slot, handle and thread
// figures at the end are those after the first round; 1 when they grew, 2
// when a load failed (the round is named).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostsupport/ProcessCounts.h"

namespace {

using MainPrefetchFunction = void(__stdcall*)(const char*);

// The slot TlsAlloc would give now; given back at once.
DWORD NextTlsSlot() {
    const DWORD slot = ::TlsAlloc();
    if (slot != TLS_OUT_OF_INDEXES) ::TlsFree(slot);
    return slot;
}

// How many slots TlsAlloc would still give (all taken, counted, given back).
int FreeTlsSlots() {
    static DWORD taken[4096];
    int count = 0;
    for (DWORD slot; count < 4096 && (slot = ::TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken[count++] = slot;
    for (int i = 0; i < count; ++i) ::TlsFree(taken[i]);
    return count;
}

struct Figures {
    DWORD nextSlot = 0;
    int freeSlots = 0;
    DWORD handles = 0;
    int threads = 0;
};

Figures Measure() {
    return Figures{NextTlsSlot(), FreeTlsSlots(), processcounts::HandleCount(), processcounts::ThreadCount()};
}

void Print(const char* when, long round, const Figures& figures) {
    std::printf("%-6s round %5ld: next TLS slot %lu, free slots %d, handles %lu, threads %d\n", when, round,
                static_cast<unsigned long>(figures.nextSlot), figures.freeSlots,
                static_cast<unsigned long>(figures.handles), figures.threads);
    std::fflush(stdout);
}

bool RunRound(const char* dll, bool pass) {
    const HMODULE library = ::LoadLibraryA(dll);
    if (!library) return false;
    if (pass) {
        const auto mainPrefetch = reinterpret_cast<MainPrefetchFunction>(
            reinterpret_cast<void*>(::GetProcAddress(library, MAKEINTRESOURCEA(1))));
        if (mainPrefetch) mainPrefetch("no-such-product");
    }
    ::FreeLibrary(library);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::printf("usage: load_free_rounds DLL ROUNDS [--no-pass] [--preload OTHER.DLL]\n");
        return 2;
    }
    const char* dll = argv[1];
    const long rounds = std::atol(argv[2]);
    char systemDrive[MAX_PATH] = {};
    if (::GetEnvironmentVariableA("PREFETCH_TEST_SYSTEMDRIVE", systemDrive, MAX_PATH) > 0)
        ::SetEnvironmentVariableA("SYSTEMDRIVE", systemDrive);
    bool pass = true;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-pass") == 0) {
            pass = false;
        } else if (std::strcmp(argv[i], "--preload") == 0 && i + 1 < argc) {
            const char* other = argv[++i];
            if (!::LoadLibraryExA(other, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
                std::printf("cannot preload %s (%lu)\n", other, ::GetLastError());
                return 2;
            }
            std::printf("preloaded %s\n", other);
        }
    }
    Print("start", 0, Measure());
    // The first round makes what the process keeps for good (the system
    // libraries the library binds); the comparison starts after it.
    if (!RunRound(dll, pass)) {
        std::printf("load failed in round 1 (%lu)\n", ::GetLastError());
        return 2;
    }
    const Figures first = Measure();
    Print("first", 1, first);
    for (long round = 2; round <= rounds; ++round) {
        if (!RunRound(dll, pass)) {
            std::printf("load failed in round %ld (%lu)\n", round, ::GetLastError());
            Print("failed", round, Measure());
            return 2;
        }
        if (round % 1000 == 0) Print("after", round, Measure());
    }
    const Figures last = Measure();
    Print("end", rounds, last);
    const bool same = last.nextSlot == first.nextSlot && last.freeSlots >= first.freeSlots &&
                      last.handles <= first.handles && last.threads <= first.threads;
    std::printf("%ld load/free rounds: %s\n", rounds, same ? "nothing left behind" : "FIGURES GREW");
    return same ? 0 : 1;
}
