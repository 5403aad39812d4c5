// A library whose loading holds the loader lock for as long as a test wants,
// as a host's slow library does: on process attach its DllMain signals the
// event "LoaderGate-<pid>-entered" and waits (a minute at most) for
// "LoaderGate-<pid>-release". The test makes both before it loads it.
#include <windows.h>

#include <cstdio>

namespace {

HANDLE OpenGateEvent(const char* what) {
    char name[64];
    std::snprintf(name, sizeof name, "LoaderGate-%lu-%s", ::GetCurrentProcessId(), what);
    return ::OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    const HANDLE entered = OpenGateEvent("entered");
    const HANDLE release = OpenGateEvent("release");
    if (entered && release) {
        ::SetEvent(entered);
        ::WaitForSingleObject(release, 60000);
    }
    if (entered) ::CloseHandle(entered);
    if (release) ::CloseHandle(release);
    return TRUE;
}
