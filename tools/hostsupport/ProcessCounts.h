// What a host process holds, for the checks that a library call or a load
// and unload leaves nothing behind: its threads, its open handles and its
// committed private memory. Header only, so that host programs without the
// test framework (the export host, the stress host) share it with the tests.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <cstddef>
#include <cstdint>

namespace processcounts {

inline int ThreadCount() {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++count;
    ::CloseHandle(snapshot);
    return count;
}

// Wine answers GetProcessHandleCount with 0, so the open handles are
// counted by asking each possible handle value of the table about itself.
inline DWORD HandleCount() {
    DWORD reported = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &reported) && reported > 0) return reported;
    DWORD count = 0;
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

// Committed private memory of this process: what a host pays for.
inline std::size_t PrivateBytes() {
    std::size_t total = 0;
    MEMORY_BASIC_INFORMATION info{};
    for (const char* address = nullptr;
         ::VirtualQuery(address, &info, sizeof info) == sizeof info && info.RegionSize > 0;
         address = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    }
    return total;
}

}  // namespace processcounts
