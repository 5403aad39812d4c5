// The library's own GetTickCount64 import, so that the DLL loads on XP.
//
// The toolchain's static thread layer (winpthreads) times its waits with
// GetTickCount64, which XP and Server 2003 lack: imported from kernel32, it
// makes the loader refuse the whole DLL there (error 127) before any code of
// ours could choose another way. The thread layer reaches it through the
// import slot __imp__GetTickCount64@0. Defining that slot here, in an object
// the link takes before any library, resolves the reference to TickCount64,
// which calls the system's function where it exists and extends GetTickCount
// where not, and the linker never takes kernel32's import of the name.
// scripts/check-imports.sh keeps the import table to what XP has.
#include <windows.h>

#include "rtl/TickCount64.h"

namespace {

ULONGLONG WINAPI TickCount64ForRuntime() {
    return TickCount64();
}

}  // namespace

extern "C" ULONGLONG(WINAPI* const importedGetTickCount64)() __asm__("__imp__GetTickCount64@0") =
    TickCount64ForRuntime;
