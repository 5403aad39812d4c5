// A library that holds the loader lock for as long as a test wants, as a
// host's slow library does. The test makes the events
// "LoaderGate-<pid>-entered" and "LoaderGate-<pid>-release"; the gate then
// signals the first and waits (a minute at most) for the second, inside
// this library's loader notification: on process attach when the events
// exist as it is loaded, and on the thread attach of the first thread that
// starts after ArmThreadStartGate.
#include <windows.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool> threadStartArmed{false};

HANDLE OpenGateEvent(const char* what) {
    char name[64];
    std::snprintf(name, sizeof name, "LoaderGate-%lu-%s", ::GetCurrentProcessId(), what);
    return ::OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
}

void PassGate() {
    const HANDLE entered = OpenGateEvent("entered");
    const HANDLE release = OpenGateEvent("release");
    if (entered && release) {
        ::SetEvent(entered);
        ::WaitForSingleObject(release, 60000);
    }
    if (entered) ::CloseHandle(entered);
    if (release) ::CloseHandle(release);
}

}  // namespace

extern "C" __declspec(dllexport) void ArmThreadStartGate() {
    threadStartArmed = true;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH || (reason == DLL_THREAD_ATTACH && threadStartArmed.exchange(false)))
        PassGate();
    return TRUE;
}
