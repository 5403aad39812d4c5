// Hidden utility windows that turn window messages into calls of a method of
// an object. The window class "Talwick_TS_UtilWindow" belongs to the module
// that holds this code; it is registered with the first window and removed
// after the last. A window's method runs on the thread that created it, and
// only while that thread dispatches messages.
#pragma once

#include <windows.h>

#include "rtl/Handles.h"
#include "rtl/Method.h"

// The four 32-bit fields a window method receives; it may set Result, which
// the window procedure returns.
struct TMessage {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};

using TWndMethod = TMethod<TMessage&>;

// Creates a hidden window for method. Raises Exception "Unable to register
// TSWin32 hidden window class. %s" or "Unable to create TSWin32 hidden
// window. %s" with the system's text for the last error.
HWND AllocateHWnd(TWndMethod method);
// Destroys the window; 0 is ignored.
void DeallocateHWnd(HWND window);
LRESULT CALLBACK UtilWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// An owner of a window made by AllocateHWnd.
struct UtilWindowTraits {
    using Value = HWND;
    static Value Invalid() { return nullptr; }
    // An owner may close in a destructor: the one error DeallocateHWnd can
    // raise (the unit already finalised) comes after the window is destroyed.
    static void Close(Value window) noexcept {
        try {
            DeallocateHWnd(window);
        } catch (...) {
        }
    }
};
using UniqueUtilWindow = UniqueResource<UtilWindowTraits>;

namespace AllocateHWndUtils {
// The unit's lock, created when the library loads and deleted when it unloads.
void Initialize();
void Finalize();
// Windows made by AllocateHWnd and not yet destroyed.
int LiveWindowCount();
}  // namespace AllocateHWndUtils
