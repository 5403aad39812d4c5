/*
 * Turns a window's messages into method calls by keeping the method's two pointers in the window's
 * extra bytes, where the window procedure reads them back for each message. One lock covers class
 * registration, class removal and the window count, so Initialize has to run before the first
 * window is made and Finalize after the last is closed.
 */
#include "scheduler/f_AllocateHWndUtils.h"

#include <memory>

#include "rtl/Exceptions.h"
#include "rtl/Handles.h"
#include "rtl/Module.h"
#include "scheduler/UserWindowApi.h"

namespace {

const char kClassName[] = "Talwick_TS_UtilWindow";
constexpr int kCodeSlot = 0;    // the method's code address
// Offset 4 follows directly on a 4-byte code address, so the layout fits 32-bit pointers only.
constexpr int kObjectSlot = 4;  // the method's object

std::unique_ptr<CriticalSection> unitLock;  // serialises registration, removal and the count
int liveWindows = 0;

CriticalSection& UnitLock() {
    if (!unitLock) throw Exception("The hidden window unit is not initialised");
    return *unitLock;
}

[[noreturn]] void RaiseWithLastError(const char* text) {
    // Read before any formatting, which could overwrite the thread's last error.
    const DWORD code = ::GetLastError();
    throw EOSError(Format("%s %s", text, SystemErrorMessage(code).c_str()), code);
}

void EnsureClassRegistered(HINSTANCE instance) {
    WNDCLASSA existing{};
    if (user32::GetClassInfoA(instance, kClassName, &existing)) {
        // A class of this name with another procedure would never reach UtilWindowProc, so it is
        // removed and registered anew.
        if (existing.lpfnWndProc == &UtilWindowProc) return;
        user32::UnregisterClassA(kClassName, instance);
    }
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &UtilWindowProc;
    // Room for both slots. Windows zeroes these bytes, so messages sent during creation find no
    // method and get default handling.
    windowClass.cbWndExtra = 8;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    if (!user32::RegisterClassA(&windowClass))
        RaiseWithLastError("Unable to register TSWin32 hidden window class.");
}

}  // namespace

HWND AllocateHWnd(TWndMethod method) {
    CriticalSectionLock lock(UnitLock());
    const HINSTANCE instance = ThisModule();
    EnsureClassRegistered(instance);
    const HWND window = user32::CreateWindowExA(WS_EX_TOOLWINDOW, kClassName, "", WS_POPUP, 0, 0, 0, 0, nullptr,
                                          nullptr, instance, nullptr);
    if (!window) RaiseWithLastError("Unable to create TSWin32 hidden window.");
    // The object first: the procedure calls the method once the code is there.
    user32::SetWindowLongA(window, kObjectSlot, reinterpret_cast<LONG>(method.object));
    user32::SetWindowLongA(window, kCodeSlot, reinterpret_cast<LONG>(method.code));
    ++liveWindows;
    return window;
}

void DeallocateHWnd(HWND window) {
    if (!window) return;
    // Destroyed before the lock is taken: the messages this sends may run the window's method, and
    // the class cannot be unregistered while a window of it exists.
    user32::DestroyWindow(window);
    CriticalSectionLock lock(UnitLock());
    --liveWindows;
    if (liveWindows <= 0) user32::UnregisterClassA(kClassName, ThisModule());
}

LRESULT CALLBACK UtilWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TWndMethod method;
    method.code = reinterpret_cast<TWndMethod::Code>(user32::GetWindowLongA(window, kCodeSlot));
    method.object = reinterpret_cast<void*>(user32::GetWindowLongA(window, kObjectSlot));
    if (!method.IsSet()) return user32::DefWindowProcA(window, message, wParam, lParam);
    TMessage record{message, wParam, lParam, 0};
    // No error may leave a window procedure: it has nowhere to go but the
    // message loop of a host that knows nothing of ours.
    try {
        method(record);
    } catch (...) {
    }
    // Stays 0 unless the method set it, also when the method threw.
    return record.Result;
}

namespace AllocateHWndUtils {

void Initialize() {
    unitLock = std::make_unique<CriticalSection>();
    liveWindows = 0;
}

void Finalize() {
    unitLock.reset();
}

int LiveWindowCount() {
    CriticalSectionLock lock(UnitLock());
    return liveWindows;
}

}  // namespace AllocateHWndUtils
