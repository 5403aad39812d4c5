// Keeps the library's unwind tables with the unwinder linked into it, even in
// a host that has the shared GCC runtime (libgcc_s_dw2-1.dll) loaded.
//
// The toolchain's start-up code registers the tables before any constructor
// runs, and first asks GetModuleHandleA whether that DLL is in the process:
// if it is, the tables go to the DLL's __register_frame_info and the DLL is
// loaded once more to keep them there; only otherwise to the linked-in one
// (through RuntimeThreadLayer.cpp). Our own code throws through the linked-in
// unwinder, which would then have no tables at all, and the first error the
// library raises would end the host (terminate, abort). Any MinGW-built
// plugin or tool component brings that DLL into a host, so the library's
// link routes every GetModuleHandleA of the library through the function
// below (--wrap on the import), which answers that the DLL is not loaded.
// The registration then takes the same way as in any other host, and the
// thread-local slot it takes is given back at unload as there.
//
// Every other name is looked up as asked; no code of the library asks for
// that DLL for any other reason.
#include <windows.h>

namespace {

HMODULE WINAPI ModuleHandleForTheLibrary(LPCSTR name);

bool IsSharedGccRuntime(LPCSTR name) {
    static const char sharedRuntime[] = "libgcc_s_dw2-1.dll";
    if (!name) return false;
    for (int i = 0;; ++i) {
        const char given =
            name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        if (given != sharedRuntime[i]) return false;
        if (given == '\0') return true;
    }
}

}  // namespace

// The import of GetModuleHandleA: the real one (kept by the link) and the
// one every call of the library goes through.
extern "C" {
extern HMODULE(WINAPI* const realGetModuleHandleA)(LPCSTR) __asm__("___real__imp__GetModuleHandleA@4");
extern HMODULE(WINAPI* const libraryGetModuleHandleA)(LPCSTR) __asm__("___wrap__imp__GetModuleHandleA@4");
HMODULE(WINAPI* const libraryGetModuleHandleA)(LPCSTR) = &ModuleHandleForTheLibrary;
}

namespace {

HMODULE WINAPI ModuleHandleForTheLibrary(LPCSTR name) {
    if (IsSharedGccRuntime(name)) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return realGetModuleHandleA(name);
}

}  // namespace
