// prefetchrecorder.dll: loaded by prefetchctl learn into a program started
// suspended, before the program runs. Its DllMain does nothing; the remote
// thread that prefetchctl starts on RecorderStart connects to the pipe,
// reports the modules already mapped, patches their import tables and
// follows the loader from then on. Nothing here is undone: the library stays
// until the process ends.
#include <windows.h>

#include "FileHooks.h"
#include "ImportPatch.h"
#include "ModuleWatch.h"
#include "RecordWire.h"
#include "Reporter.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) ::DisableThreadLibraryCalls(instance);
    return TRUE;
}

extern "C" DWORD WINAPI RecorderStart(void* parameter) {
    static LONG started = 0;
    if (::InterlockedExchange(&started, 1) != 0) return 0;
    const auto* block = static_cast<const recorder_wire::StartBlock*>(parameter);
    wchar_t pipeName[sizeof(block->pipeName) / sizeof(wchar_t)];
    lstrcpynW(pipeName, block->pipeName, sizeof(pipeName) / sizeof(pipeName[0]));
    if (const DWORD error = recorder::ConnectReporter(pipeName)) return error;

    wchar_t program[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, program, sizeof(program) / sizeof(program[0]));
    recorder::Report(recorder_wire::rkHello, 0, ::GetCurrentProcessId(), std::wstring(program, length));
    recorder::InstallFileHooks();
    recorder::ReportAndPatchLoadedModules();
    recorder::StartLoaderWatch();
    return 0;
}
