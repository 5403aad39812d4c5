#include "rtl/TickCount64.h"

#include <windows.h>

namespace {

using TickCount64Function = ULONGLONG(WINAPI*)();

// Everything here is constant-initialised: the count may be asked for before
// the library's constructors have run and after its destructors.
constinit std::atomic<bool> lookedUp{false};
constinit std::atomic<TickCount64Function> systemTickCount64{nullptr};
constinit TickCountExtender extendedTickCount;

// kernel32 is in every process, so asking for its handle loads nothing and
// is allowed anywhere, under the loader lock too. Two first callers may both
// look it up; they find the same answer.
TickCount64Function SystemTickCount64() {
    if (lookedUp.load(std::memory_order_acquire)) return systemTickCount64.load(std::memory_order_relaxed);
    const DWORD lastError = ::GetLastError();
    const HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
    const FARPROC found = kernel32 ? ::GetProcAddress(kernel32, "GetTickCount64") : nullptr;
    ::SetLastError(lastError);
    // Through void(*)(), the generic function pointer type, to the real one.
    const auto function = reinterpret_cast<TickCount64Function>(reinterpret_cast<void (*)()>(found));
    systemTickCount64.store(function, std::memory_order_relaxed);
    lookedUp.store(true, std::memory_order_release);
    return function;
}

}  // namespace

std::uint64_t TickCount64() noexcept {
    if (const TickCount64Function function = SystemTickCount64()) return function();
    return extendedTickCount.Now([] { return static_cast<std::uint32_t>(::GetTickCount()); });
}
