// prefetchrecorder.dll: loaded into a program that prefetchctl learn
// started suspended, before the program runs. Where learn could add it to
// the program's import table, the loader maps it first among the static
// imports, and its DllMain starts recording before theirs run: it finds the
// pipe's name in the block learn wrote beside that table. Otherwise a remote
// thread calls RecorderStart after the process's start-up. Either way the
// recorder connects to the pipe, reports the modules already mapped,
// patches their import tables and follows the loader from then on. Nothing
// here is undone: the library stays until the process ends.
#include <windows.h>

#include <cstring>

#include "FileHooks.h"
#include "ImportPatch.h"
#include "ModuleWatch.h"
#include "RecordWire.h"
#include "Reporter.h"

namespace {

LONG started = 0;

DWORD StartRecording(const recorder_wire::StartBlock& block, bool underLoaderLock) {
    if (::InterlockedExchange(&started, 1) != 0) return 0;
    wchar_t pipeName[sizeof(block.pipeName) / sizeof(wchar_t)];
    lstrcpynW(pipeName, block.pipeName, sizeof(pipeName) / sizeof(pipeName[0]));
    if (const DWORD error = recorder::ConnectReporter(pipeName)) return error;

    wchar_t program[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, program, sizeof(program) / sizeof(program[0]));
    recorder::Report(recorder_wire::rkHello, 0, ::GetCurrentProcessId(), std::wstring(program, length));
    recorder::InstallFileHooks();
    recorder::ReportAndPatchLoadedModules(underLoaderLock);
    recorder::StartLoaderWatch();
    return 0;
}

// The block learn wrote before the program's new import descriptors, when
// the import directory points outside the image at committed memory that
// begins with it; else nullptr (a remote-thread start, or prefetchctl
// itself, which loads this library to find its start function).
const recorder_wire::ImportBlockHead* ImportBlock() {
    const auto base = reinterpret_cast<const char*>(::GetModuleHandleW(nullptr));
    const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) return nullptr;
    const DWORD rva = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    if (rva < nt->OptionalHeader.SizeOfImage || rva < sizeof(recorder_wire::ImportBlockHead)) return nullptr;
    const auto head = reinterpret_cast<const recorder_wire::ImportBlockHead*>(
        base + rva - sizeof(recorder_wire::ImportBlockHead));
    MEMORY_BASIC_INFORMATION memory{};
    if (!::VirtualQuery(head, &memory, sizeof(memory)) || memory.State != MEM_COMMIT ||
        !(memory.Protect & (PAGE_READWRITE | PAGE_READONLY)) ||
        static_cast<const char*>(memory.BaseAddress) + memory.RegionSize <
            reinterpret_cast<const char*>(head + 1))
        return nullptr;
    if (std::memcmp(head->magic, recorder_wire::kImportBlockMagic, sizeof(head->magic)) != 0) return nullptr;
    return head;
}

}  // namespace

// Mapped through the import table, this runs under the loader lock before
// the DllMains of the program's other static imports: the recording must
// begin here for their opens to be seen. It opens the pipe, patches import
// tables and registers for the loader's notification; it loads no library
// and starts no thread.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    ::DisableThreadLibraryCalls(instance);
    if (const recorder_wire::ImportBlockHead* block = ImportBlock()) StartRecording(block->start, true);
    return TRUE;
}

extern "C" DWORD WINAPI RecorderStart(void* parameter) {
    return StartRecording(*static_cast<const recorder_wire::StartBlock*>(parameter), false);
}
