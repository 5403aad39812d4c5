// Import-table patching: every import-table entry of a module that holds the
// address of a function we watch is pointed at our replacement instead. The
// match is by address, not by name, so an entry that the loader filled in
// through a forwarder (kernel32 to kernelbase, an API set) is found as well.
#pragma once

#include <windows.h>

#include <cstddef>

namespace recorder {

struct Redirect {
    const void* from;  // an address the loader may have put into an import table
    void* to;          // our replacement
    // Patched in the system libraries as well: a process start from inside
    // kernel32 (WinExec) is followed like any other.
    bool inSystemLibraries = false;
};

// The table is kept, not copied; set once before the first patch.
void SetRedirects(const Redirect* redirects, std::size_t count);
// The replacement for an address, or nullptr when it is not watched.
void* RedirectFor(const void* address);

// This library's own module.
HMODULE RecorderModule();
// Whether module is one we leave alone but for the process starts: the
// system libraries that implement the watched functions (their calls among
// themselves would report one open twice).
bool IsSystemLibrary(HMODULE module);
// Patches module's import tables (idempotent). module must stay mapped
// during the call. This library's own are never patched.
void PatchModule(HMODULE module);

}  // namespace recorder
