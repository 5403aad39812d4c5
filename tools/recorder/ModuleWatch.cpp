// Modules mapped later are kept in a small table, so that they can be
// patched again after the LoadLibrary call that mapped them returns; the
// unload notification takes a module out before its memory goes.
#include "ModuleWatch.h"

#include <tlhelp32.h>
#include <winternl.h>

#include "ImportPatch.h"
#include "Reporter.h"
#include "rtl/Handles.h"

namespace recorder {
namespace {

// The loader's notification, as the system documents it.
struct LoaderString {
    USHORT length;  // in bytes
    USHORT maximumLength;
    PWSTR buffer;
};
struct LoaderNotificationData {
    ULONG flags;
    const LoaderString* fullDllName;
    const LoaderString* baseDllName;
    PVOID dllBase;
    ULONG sizeOfImage;
};
constexpr ULONG kReasonLoaded = 1;
constexpr ULONG kReasonUnloaded = 2;
using NotificationFunction = VOID(CALLBACK*)(ULONG reason, const LoaderNotificationData* data, PVOID context);
using RegisterFunction = LONG(NTAPI*)(ULONG flags, NotificationFunction function, PVOID context,
                                      PVOID* cookie);

constexpr int kMaxLaterModules = 2048;
HMODULE laterModules[kMaxLaterModules];
int laterCount = 0;
CRITICAL_SECTION laterLock;
bool watching = false;

void AddLater(HMODULE module) {
    ::EnterCriticalSection(&laterLock);
    bool known = false;
    for (int i = 0; i < laterCount && !known; ++i) known = laterModules[i] == module;
    if (!known && laterCount < kMaxLaterModules) laterModules[laterCount++] = module;
    ::LeaveCriticalSection(&laterLock);
}

void RemoveLater(HMODULE module) {
    ::EnterCriticalSection(&laterLock);
    for (int i = 0; i < laterCount; ++i)
        if (laterModules[i] == module) {
            laterModules[i] = laterModules[--laterCount];
            break;
        }
    ::LeaveCriticalSection(&laterLock);
}

VOID CALLBACK OnLoaderEvent(ULONG reason, const LoaderNotificationData* data, PVOID) {
    const DWORD lastError = ::GetLastError();
    const auto module = static_cast<HMODULE>(data->dllBase);
    if (reason == kReasonLoaded) {
        if (data->fullDllName && data->fullDllName->buffer)
            Report(recorder_wire::rkImage, recorder_wire::rfSucceeded, 0, GENERIC_READ, OPEN_EXISTING,
                   data->fullDllName->buffer, data->fullDllName->length / sizeof(wchar_t));
        AddLater(module);
        PatchModule(module);
    } else if (reason == kReasonUnloaded) {
        RemoveLater(module);
    }
    ::SetLastError(lastError);
}

// The loader's list of the modules mapped, walked under the loader lock
// that our DllMain holds: the program and its static imports, all snapped.
void ReportAndPatchFromLoaderList() {
    using QueryFunction = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<QueryFunction>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION information{};
    if (!query ||
        query(::GetCurrentProcess(), ProcessBasicInformation, &information, sizeof(information), nullptr) < 0)
        return;
    const PEB* const peb = information.PebBaseAddress;
    if (!peb || !peb->Ldr) return;
    const LIST_ENTRY* const head = &peb->Ldr->InMemoryOrderModuleList;
    int guard = 0;
    for (const LIST_ENTRY* link = head->Flink; link && link != head && guard < 4096;
         link = link->Flink, ++guard) {
        const auto* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
        const auto module = static_cast<HMODULE>(entry->DllBase);
        if (!module || module == RecorderModule()) continue;
        if (entry->FullDllName.Buffer)
            Report(recorder_wire::rkImage, recorder_wire::rfSucceeded, 0, GENERIC_READ, OPEN_EXISTING,
                   entry->FullDllName.Buffer, entry->FullDllName.Length / sizeof(wchar_t));
        PatchModule(module);
    }
}

}  // namespace

void ReportAndPatchLoadedModules(bool underLoaderLock) {
    ::InitializeCriticalSection(&laterLock);
    if (underLoaderLock) {
        ReportAndPatchFromLoaderList();
        return;
    }
    UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0));
    if (!snapshot) return;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Module32FirstW(snapshot.Get(), &entry); more;
         more = ::Module32NextW(snapshot.Get(), &entry)) {
        if (entry.hModule == RecorderModule()) continue;  // no part of the program
        Report(recorder_wire::rkImage, recorder_wire::rfSucceeded, 0, std::wstring(entry.szExePath));
        PatchModule(entry.hModule);
    }
}

bool StartLoaderWatch() {
    const auto registerNotification = reinterpret_cast<RegisterFunction>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "LdrRegisterDllNotification")));
    if (!registerNotification) return false;
    PVOID cookie = nullptr;  // never unregistered: the library stays until the process ends
    watching = registerNotification(0, &OnLoaderEvent, nullptr, &cookie) >= 0;
    return watching;
}

void AfterLibraryLoad(HMODULE module) {
    if (!watching && module) {
        wchar_t path[MAX_PATH * 4];
        const DWORD length = ::GetModuleFileNameW(module, path, sizeof(path) / sizeof(path[0]));
        if (length > 0 && length < sizeof(path) / sizeof(path[0]))
            Report(recorder_wire::rkImage, recorder_wire::rfSucceeded, 0, std::wstring(path, length));
        AddLater(module);
    }
    ::EnterCriticalSection(&laterLock);
    for (int i = 0; i < laterCount; ++i) PatchModule(laterModules[i]);
    ::LeaveCriticalSection(&laterLock);
}

}  // namespace recorder
