/*
 * Loads a system DLL on first use and looks up its functions through the cached handle. A failed
 * load is not cached, so the next call tries again.
 */
#include "rtl/SystemLibrary.h"

#include <string>

#include "rtl/Text.h"

constinit SystemLibrary User32Library{"user32.dll"};
constinit SystemLibrary Shell32Library{"shell32.dll"};
constinit SystemLibrary Ole32Library{"ole32.dll"};

HMODULE SystemLibrary::Handle() {
    HMODULE handle = handle_.load(std::memory_order_acquire);
    if (handle) return handle;

    char systemFolder[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryA(systemFolder, MAX_PATH);
    // When the buffer is too small, the call returns the size needed, hence the upper check.
    if (length == 0 || length >= MAX_PATH) return nullptr;
    const std::string path = WithTrailingBackslash(std::string(systemFolder, length)) + fileName_;
    HMODULE loaded = ::LoadLibraryA(path.c_str());
    if (!loaded) return nullptr;

    // Two first callers may both load it; the loser gives its reference back.
    if (handle_.compare_exchange_strong(handle, loaded, std::memory_order_acq_rel)) return loaded;
    ::FreeLibrary(loaded);
    // The failed exchange has stored the winner's handle here.
    return handle;
}

FARPROC SystemLibrary::ProcAddress(const char* procName) {
    const HMODULE handle = Handle();
    return handle ? ::GetProcAddress(handle, procName) : nullptr;
}
