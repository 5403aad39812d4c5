// The library's loader notifications. Only the unit set-up and tear-down run
// here: no thread is created or waited for under the loader lock, and no
// error of a unit leaves the notification.
#include <windows.h>

#include "entry/LibraryLifecycle.h"
#include "entry/RuntimeThreadLayer.h"
#include "rtl/RuntimeThreadState.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    try {
        switch (reason) {
            case DLL_PROCESS_ATTACH:
                ::DisableThreadLibraryCalls(instance);
                InitializeLibraryUnits();
                break;
            case DLL_PROCESS_DETACH:
                // reserved is set when the process is ending rather than
                // the library being freed.
                FinalizeLibraryUnits(reserved != nullptr);
                if (!reserved) {
                    ReleaseRuntimeStateOfThisThread(instance);
                    GiveBackRuntimeKeyLock();
                }
                break;
            default:
                break;
        }
    } catch (...) {
        // A unit that failed leaves the library loaded without it.
    }
    return TRUE;
}
