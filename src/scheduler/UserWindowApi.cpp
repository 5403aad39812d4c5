/*
 * Defines the single instance of each user32 entry that the hidden window code calls, each pairing
 * the library with an export name. constinit forces compile-time initialisation, so they can be
 * used even from another unit's static constructor. The text must name the same function as the
 * type beside it, since the compiler cannot compare the two.
 */
#include "scheduler/UserWindowApi.h"

namespace user32 {

constinit SystemProc<decltype(&::GetClassInfoA)> GetClassInfoA{User32Library, "GetClassInfoA"};
constinit SystemProc<decltype(&::RegisterClassA)> RegisterClassA{User32Library, "RegisterClassA"};
constinit SystemProc<decltype(&::UnregisterClassA)> UnregisterClassA{User32Library, "UnregisterClassA"};
constinit SystemProc<decltype(&::CreateWindowExA)> CreateWindowExA{User32Library, "CreateWindowExA"};
constinit SystemProc<decltype(&::DestroyWindow)> DestroyWindow{User32Library, "DestroyWindow"};
constinit SystemProc<decltype(&::GetWindowLongA)> GetWindowLongA{User32Library, "GetWindowLongA"};
constinit SystemProc<decltype(&::SetWindowLongA)> SetWindowLongA{User32Library, "SetWindowLongA"};
constinit SystemProc<decltype(&::DefWindowProcA)> DefWindowProcA{User32Library, "DefWindowProcA"};
constinit SystemProc<decltype(&::PostMessageA)> PostMessageA{User32Library, "PostMessageA"};

}  // namespace user32
