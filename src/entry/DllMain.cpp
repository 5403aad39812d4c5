// The library's loader notifications. Only the unit set-up and tear-down run
// here: no thread is created or waited for under the loader lock.
#include <windows.h>

#include "entry/LibraryLifecycle.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            ::DisableThreadLibraryCalls(instance);
            InitializeLibraryUnits();
            break;
        case DLL_PROCESS_DETACH:
            FinalizeLibraryUnits(reserved != nullptr);
            break;
        default:
            break;
    }
    return TRUE;
}
