// A small library for the race between a host's own load and the image
// path: its entry point records that it ran, and its one export reports
// that record. A module that a load hands out without running the entry
// point (and without binding its imports) answers 0.
#include <windows.h>

namespace {
volatile LONG attached = 0;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) attached = 1;
    return TRUE;
}

extern "C" int __stdcall ProbeAttached() {
    return attached;
}
