// The window functions the hidden utility window and its event use, bound
// on first use: only an event that dispatches through window messages needs
// user32, and a host that never makes one does not pay for loading it.
#pragma once

#include <windows.h>

#include "rtl/SystemLibrary.h"

namespace user32 {

extern SystemProc<decltype(&::GetClassInfoA)> GetClassInfoA;
extern SystemProc<decltype(&::RegisterClassA)> RegisterClassA;
extern SystemProc<decltype(&::UnregisterClassA)> UnregisterClassA;
extern SystemProc<decltype(&::CreateWindowExA)> CreateWindowExA;
extern SystemProc<decltype(&::DestroyWindow)> DestroyWindow;
extern SystemProc<decltype(&::GetWindowLongA)> GetWindowLongA;
extern SystemProc<decltype(&::SetWindowLongA)> SetWindowLongA;
extern SystemProc<decltype(&::DefWindowProcA)> DefWindowProcA;
extern SystemProc<decltype(&::PostMessageA)> PostMessageA;

}  // namespace user32
