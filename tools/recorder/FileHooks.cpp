// Every replacement calls the real function with the arguments it was given
// and returns its result; what it reports is taken afterwards, and the last
// error the real call left is set again before returning, so the program
// sees the call exactly as it would have without us. The only change a
// program can notice is in a process start: the child is created suspended
// for the moment it takes to load the recorder into it, then resumed unless
// the caller asked for it suspended.
#include "FileHooks.h"

#include <windows.h>
#include <winternl.h>

#include <cwchar>
#include <iterator>
#include <string>

#include "ImportPatch.h"
#include "Injection.h"
#include "ModuleWatch.h"
#include "Reporter.h"

namespace recorder {
namespace {

using namespace recorder_wire;

using CreateFileWFunction = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                            HANDLE);
using CreateFileAFunction = HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                            HANDLE);
using CreateFile2Function = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, DWORD, void*);
using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                              PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtOpenFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG,
                                            ULONG);
using LoadLibraryAFunction = HMODULE(WINAPI*)(LPCSTR);
using LoadLibraryWFunction = HMODULE(WINAPI*)(LPCWSTR);
using LoadLibraryExAFunction = HMODULE(WINAPI*)(LPCSTR, HANDLE, DWORD);
using LoadLibraryExWFunction = HMODULE(WINAPI*)(LPCWSTR, HANDLE, DWORD);
using GetProcAddressFunction = FARPROC(WINAPI*)(HMODULE, LPCSTR);
using CreateProcessWFunction = BOOL(WINAPI*)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                                             BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                             LPPROCESS_INFORMATION);
using CreateProcessAFunction = BOOL(WINAPI*)(LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                                             BOOL, DWORD, LPVOID, LPCSTR, LPSTARTUPINFOA,
                                             LPPROCESS_INFORMATION);
using GetFinalPathFunction = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
using QueryImageNameFunction = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);

struct RealFunctions {
    CreateFileWFunction createFileW;
    CreateFileAFunction createFileA;
    CreateFile2Function createFile2;
    NtCreateFileFunction ntCreateFile;
    NtOpenFileFunction ntOpenFile;
    LoadLibraryAFunction loadLibraryA;
    LoadLibraryWFunction loadLibraryW;
    LoadLibraryExAFunction loadLibraryExA;
    LoadLibraryExWFunction loadLibraryExW;
    GetProcAddressFunction getProcAddress;
    CreateProcessWFunction createProcessW;
    CreateProcessAFunction createProcessA;
    GetFinalPathFunction getFinalPath;
    QueryImageNameFunction queryImageName;
} real{};

// Child-start failures, told to prefetchctl with the child's program.
constexpr std::uint32_t kOtherBitness = 1;
constexpr std::uint32_t kInjectionFailed = 2;
constexpr std::uint32_t kDebugged = 3;

constexpr ACCESS_MASK kWriteAccess = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;

// Keeps the last error of the real call across everything we do after it.
class LastErrorKeeper {
public:
    LastErrorKeeper() : error_(::GetLastError()) {}
    ~LastErrorKeeper() { ::SetLastError(error_); }
    DWORD Error() const { return error_; }

private:
    DWORD error_;
};

std::wstring FullPath(const wchar_t* name) {
    if (!name) return std::wstring();
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = ::GetFullPathNameW(name, static_cast<DWORD>(path.size()), path.data(), nullptr);
        if (length == 0) return name;
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
    return name;
}

std::wstring FinalPath(HANDLE handle) {
    if (!real.getFinalPath) return std::wstring();
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = real.getFinalPath(handle, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0) return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
    return std::wstring();
}

// What one open call did. requested: the name as the caller gave it, for a
// failed call or a handle whose path cannot be asked.
void ReportOpen(HANDLE handle, bool succeeded, DWORD error, const std::wstring& requested, DWORD access,
                DWORD disposition, bool created) {
    std::uint16_t flags = 0;
    if (access & kWriteAccess) flags |= rfWrites;
    std::wstring path;
    std::uint32_t value = error;
    if (succeeded) {
        flags |= rfSucceeded;
        if (created) flags |= rfCreated;
        value = ::GetFileType(handle);
        if (value == FILE_TYPE_DISK) {
            BY_HANDLE_FILE_INFORMATION information{};
            if (::GetFileInformationByHandle(handle, &information) &&
                (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                flags |= rfDirectory;
            path = FinalPath(handle);
            if (!path.empty()) flags |= rfFinalPath;
        }
    }
    // A native name outside the DOS devices (\Device\Afd) is no path to
    // complete against the current folder.
    const bool nativeName = requested.size() > 1 && requested[0] == L'\\' && requested[1] != L'\\';
    if (path.empty()) path = nativeName ? requested : FullPath(requested.c_str());
    Report(rkOpen, flags, value, access, disposition, path.data(), path.size());
}

bool CreatesFile(DWORD disposition, DWORD errorAfterSuccess) {
    switch (disposition) {
        case CREATE_NEW:
        case TRUNCATE_EXISTING:
        case CREATE_ALWAYS:  // replaces the contents of a file that was there
            return true;
        case OPEN_ALWAYS:
            return errorAfterSuccess != ERROR_ALREADY_EXISTS;
        default:
            return false;
    }
}

std::wstring WideOfFileApiText(const char* text) {
    if (!text) return std::wstring();
    const UINT codePage = ::AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const int length = ::MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(codePage, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

HANDLE WINAPI HookCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD attributes, HANDLE templateFile) {
    const HANDLE handle =
        real.createFileW(name, access, share, security, disposition, attributes, templateFile);
    LastErrorKeeper keep;
    const bool succeeded = handle != INVALID_HANDLE_VALUE;
    ReportOpen(handle, succeeded, keep.Error(), name ? name : L"", access, disposition,
               succeeded && CreatesFile(disposition, keep.Error()));
    return handle;
}

HANDLE WINAPI HookCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD attributes, HANDLE templateFile) {
    const HANDLE handle =
        real.createFileA(name, access, share, security, disposition, attributes, templateFile);
    LastErrorKeeper keep;
    const bool succeeded = handle != INVALID_HANDLE_VALUE;
    ReportOpen(handle, succeeded, keep.Error(), WideOfFileApiText(name), access, disposition,
               succeeded && CreatesFile(disposition, keep.Error()));
    return handle;
}

HANDLE WINAPI HookCreateFile2(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, void* parameters) {
    const HANDLE handle = real.createFile2(name, access, share, disposition, parameters);
    LastErrorKeeper keep;
    const bool succeeded = handle != INVALID_HANDLE_VALUE;
    ReportOpen(handle, succeeded, keep.Error(), name ? name : L"", access, disposition,
               succeeded && CreatesFile(disposition, keep.Error()));
    return handle;
}

// The name of a native open: "\??\C:\x" is the Win32 path "C:\x", and
// "\??\UNC\server\share" is "\\server\share". A name relative to a folder
// handle is kept as it stands; a successful open is named from its handle.
std::wstring NativeName(const OBJECT_ATTRIBUTES* attributes) {
    if (!attributes || !attributes->ObjectName || !attributes->ObjectName->Buffer) return std::wstring();
    std::wstring name(attributes->ObjectName->Buffer, attributes->ObjectName->Length / sizeof(wchar_t));
    if (attributes->RootDirectory) return name;
    if (name.rfind(L"\\??\\UNC\\", 0) == 0) return L"\\\\" + name.substr(8);
    if (name.rfind(L"\\??\\", 0) == 0) return name.substr(4);
    return name;
}

constexpr ULONG kFileSupersede = 0, kFileCreate = 2, kFileOpenIf = 3, kFileOverwrite = 4,
                kFileOverwriteIf = 5;
constexpr ULONG_PTR kFileCreated = 2;

NTSTATUS NTAPI HookNtCreateFile(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                PIO_STATUS_BLOCK status, PLARGE_INTEGER allocation, ULONG fileAttributes,
                                ULONG share, ULONG disposition, ULONG options, PVOID extended,
                                ULONG extendedLength) {
    const NTSTATUS result = real.ntCreateFile(handle, access, attributes, status, allocation, fileAttributes,
                                              share, disposition, options, extended, extendedLength);
    LastErrorKeeper keep;
    const bool succeeded = result >= 0;
    const bool created = disposition == kFileSupersede || disposition == kFileCreate ||
                         disposition == kFileOverwrite || disposition == kFileOverwriteIf ||
                         (disposition == kFileOpenIf && status && status->Information == kFileCreated);
    ReportOpen(succeeded ? *handle : INVALID_HANDLE_VALUE, succeeded, static_cast<DWORD>(result),
               NativeName(attributes), access, disposition, succeeded && created);
    return result;
}

NTSTATUS NTAPI HookNtOpenFile(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                              PIO_STATUS_BLOCK status, ULONG share, ULONG options) {
    const NTSTATUS result = real.ntOpenFile(handle, access, attributes, status, share, options);
    LastErrorKeeper keep;
    const bool succeeded = result >= 0;
    ReportOpen(succeeded ? *handle : INVALID_HANDLE_VALUE, succeeded, static_cast<DWORD>(result),
               NativeName(attributes), access, OPEN_EXISTING, false);
    return result;
}

HMODULE WINAPI HookLoadLibraryA(LPCSTR name) {
    const HMODULE module = real.loadLibraryA(name);
    LastErrorKeeper keep;
    AfterLibraryLoad(module);
    return module;
}

HMODULE WINAPI HookLoadLibraryW(LPCWSTR name) {
    const HMODULE module = real.loadLibraryW(name);
    LastErrorKeeper keep;
    AfterLibraryLoad(module);
    return module;
}

// A library loaded as data or as an image resource is no module to patch.
constexpr DWORD kAsDataFlags =
    LOAD_LIBRARY_AS_DATAFILE | 0x40 /* AS_DATAFILE_EXCLUSIVE */ | 0x20 /* AS_IMAGE_RESOURCE */;

// A native path of a mapped file ("\\Device\\HarddiskVolume1\\x\\y.dll") as
// a Win32 one, through the device each drive letter stands for.
std::wstring DosPathOfDevicePath(const std::wstring& native) {
    if (native.size() > 4 && native[1] == L'?' && native.rfind(L"\\??\\", 0) == 0) return native.substr(4);
    wchar_t drive[] = L"A:";
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        drive[0] = letter;
        wchar_t device[MAX_PATH] = L"";
        if (!::QueryDosDeviceW(drive, device, MAX_PATH)) continue;
        const std::size_t length = std::wcslen(device);
        if (length > 0 && native.size() > length && native.compare(0, length, device) == 0 &&
            native[length] == L'\\')
            return std::wstring(drive) + native.substr(length);
    }
    return std::wstring();
}

// The file mapped at address, from the mapping itself.
std::wstring MappedFileName(const void* address) {
    using MappedFileNameFunction = DWORD(WINAPI*)(HANDLE, LPVOID, LPWSTR, DWORD);
    static MappedFileNameFunction mappedFileName = [] {
        auto function = reinterpret_cast<MappedFileNameFunction>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "K32GetMappedFileNameW")));
        if (!function)  // before Windows 7, psapi's only
            if (HMODULE psapi = real.loadLibraryW(L"psapi.dll"))
                function = reinterpret_cast<MappedFileNameFunction>(
                    reinterpret_cast<void*>(::GetProcAddress(psapi, "GetMappedFileNameW")));
        return function;
    }();
    if (!mappedFileName) return std::wstring();
    std::wstring native(32768, L'\0');
    const DWORD length = mappedFileName(::GetCurrentProcess(), const_cast<void*>(address), native.data(),
                                        static_cast<DWORD>(native.size()));
    if (length == 0 || length >= native.size()) return std::wstring();
    native.resize(length);
    return DosPathOfDevicePath(native);
}

// A library mapped as data (resources, a language pack) is read by the
// loader without an open we see and without a loader notification: it is
// named from the mapping the load made (the handle's low bits say how it
// was mapped), so that the file is the one the loader found, whatever
// search order it used.
void ReportDataLoad(HMODULE module) {
    const auto base = reinterpret_cast<const void*>(reinterpret_cast<ULONG_PTR>(module) & ~ULONG_PTR{3});
    const std::wstring mapped = MappedFileName(base);
    if (mapped.empty()) return;
    const HANDLE handle =
        real.createFileW(mapped.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    std::wstring path;
    if (handle != INVALID_HANDLE_VALUE) {
        path = FinalPath(handle);
        ::CloseHandle(handle);
    }
    if (path.empty()) path = mapped;
    Report(rkImage, rfSucceeded, 0, GENERIC_READ, OPEN_EXISTING, path.data(), path.size());
}

void AfterLibraryLoadEx(HMODULE module, DWORD flags) {
    if (!(flags & kAsDataFlags)) {
        AfterLibraryLoad(module);
    } else if (module) {
        ReportDataLoad(module);
    }
}

HMODULE WINAPI HookLoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
    const HMODULE module = real.loadLibraryExA(name, file, flags);
    LastErrorKeeper keep;
    AfterLibraryLoadEx(module, flags);
    return module;
}

HMODULE WINAPI HookLoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
    const HMODULE module = real.loadLibraryExW(name, file, flags);
    LastErrorKeeper keep;
    AfterLibraryLoadEx(module, flags);
    return module;
}

FARPROC WINAPI HookGetProcAddress(HMODULE module, LPCSTR name) {
    const FARPROC function = real.getProcAddress(module, name);
    LastErrorKeeper keep;
    void* const replacement = RedirectFor(reinterpret_cast<const void*>(function));
    return replacement ? reinterpret_cast<FARPROC>(replacement) : function;
}

std::wstring ImageOf(HANDLE process) {
    if (!real.queryImageName) return std::wstring();
    std::wstring path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (!real.queryImageName(process, 0, path.data(), &length)) return std::wstring();
    path.resize(length);
    return path;
}

std::wstring RecorderPath() {
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(RecorderModule(), path.data(), static_cast<DWORD>(path.size()));
    path.resize(length < path.size() ? length : 0);
    return path;
}

// A child created suspended by us: the recorder is loaded into it, then it
// runs unless its parent asked for it suspended.
void FollowChild(const PROCESS_INFORMATION& child, bool resume) {
    const std::wstring program = ImageOf(child.hProcess);
    if (!SameBitness(child.hProcess)) {
        Report(rkChildNotFollowed, 0, child.dwProcessId, 0, kOtherBitness, program.data(), program.size());
    } else {
        // Announced first: prefetchctl takes reports only from processes it knows.
        Report(rkChildFollowed, 0, child.dwProcessId, program);
        std::wstring whyLate;
        const std::wstring failure =
            EnterSuspended(child.hProcess, RecorderPath(), ReporterPipeName(), 10000, whyLate);
        if (!failure.empty()) {
            const std::wstring text = program + L"\t" + failure;
            Report(rkChildNotFollowed, 0, child.dwProcessId, 0, kInjectionFailed, text.data(), text.size());
        }
    }
    if (resume) ::ResumeThread(child.hThread);
}

constexpr DWORD kDebugFlags = DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS;

// The process starts are watched inside kernel32 and kernelbase too, where
// one start function may call another: only the outermost call on a thread
// follows the child. A TLS slot, not thread_local: this library is loaded
// at run time, where an XP loader gives static TLS no room.
DWORD startDepthSlot = TLS_OUT_OF_INDEXES;

class OutermostStart {
public:
    OutermostStart() {
        if (startDepthSlot == TLS_OUT_OF_INDEXES) return;
        const LastErrorKeeper keep;  // TlsGetValue clears it
        depth_ = reinterpret_cast<ULONG_PTR>(::TlsGetValue(startDepthSlot));
        ::TlsSetValue(startDepthSlot, reinterpret_cast<void*>(depth_ + 1));
    }
    ~OutermostStart() {
        if (startDepthSlot != TLS_OUT_OF_INDEXES)
            ::TlsSetValue(startDepthSlot, reinterpret_cast<void*>(depth_));
    }
    bool Outermost() const { return depth_ == 0; }

private:
    ULONG_PTR depth_ = 0;
};

BOOL WINAPI HookCreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                               LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit, DWORD flags,
                               LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                               LPPROCESS_INFORMATION information) {
    const OutermostStart nesting;
    if (!nesting.Outermost())
        return real.createProcessW(application, commandLine, processSecurity, threadSecurity, inherit, flags,
                                   environment, folder, startup, information);
    const bool follow = !(flags & kDebugFlags);
    const BOOL started = real.createProcessW(application, commandLine, processSecurity, threadSecurity,
                                             inherit, follow ? flags | CREATE_SUSPENDED : flags, environment,
                                             folder, startup, information);
    LastErrorKeeper keep;
    if (started && follow) {
        FollowChild(*information, !(flags & CREATE_SUSPENDED));
    } else if (started) {
        const std::wstring program = ImageOf(information->hProcess);
        Report(rkChildNotFollowed, 0, information->dwProcessId, 0, kDebugged, program.data(), program.size());
    }
    return started;
}

BOOL WINAPI HookCreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                               LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit, DWORD flags,
                               LPVOID environment, LPCSTR folder, LPSTARTUPINFOA startup,
                               LPPROCESS_INFORMATION information) {
    const OutermostStart nesting;
    if (!nesting.Outermost())
        return real.createProcessA(application, commandLine, processSecurity, threadSecurity, inherit, flags,
                                   environment, folder, startup, information);
    const bool follow = !(flags & kDebugFlags);
    const BOOL started = real.createProcessA(application, commandLine, processSecurity, threadSecurity,
                                             inherit, follow ? flags | CREATE_SUSPENDED : flags, environment,
                                             folder, startup, information);
    LastErrorKeeper keep;
    if (started && follow) {
        FollowChild(*information, !(flags & CREATE_SUSPENDED));
    } else if (started) {
        const std::wstring program = ImageOf(information->hProcess);
        Report(rkChildNotFollowed, 0, information->dwProcessId, 0, kDebugged, program.data(), program.size());
    }
    return started;
}

// Up to three addresses per function (kernel32's, kernelbase's, ntdll's)
// for the eleven functions an import table may name.
Redirect redirects[3 * 14];
std::size_t redirectCount = 0;

template <typename Function>
void Watch(Function& realFunction, Function hook, const char* name,
           std::initializer_list<const wchar_t*> modules, bool inSystemLibraries = false) {
    for (const wchar_t* moduleName : modules) {
        const HMODULE module = ::GetModuleHandleW(moduleName);
        if (!module) continue;
        void* const address = reinterpret_cast<void*>(::GetProcAddress(module, name));
        if (!address) continue;
        if (!realFunction) realFunction = reinterpret_cast<Function>(address);
        if (!RedirectFor(address) && redirectCount < std::size(redirects)) {
            redirects[redirectCount++] = {address, reinterpret_cast<void*>(hook), inSystemLibraries};
            SetRedirects(redirects, redirectCount);
        }
    }
}

}  // namespace

void InstallFileHooks() {
    // kernelbase first, where there is one: the real function is the one
    // that does the work, not kernel32's that may call it through an import
    // table we patch.
    const auto kernel = {L"kernelbase.dll", L"kernel32.dll"};
    Watch(real.createFileW, &HookCreateFileW, "CreateFileW", kernel);
    Watch(real.createFileA, &HookCreateFileA, "CreateFileA", kernel);
    Watch(real.createFile2, &HookCreateFile2, "CreateFile2", kernel);
    Watch(real.ntCreateFile, &HookNtCreateFile, "NtCreateFile", {L"ntdll.dll"});
    Watch(real.ntOpenFile, &HookNtOpenFile, "NtOpenFile", {L"ntdll.dll"});
    Watch(real.loadLibraryA, &HookLoadLibraryA, "LoadLibraryA", kernel);
    Watch(real.loadLibraryW, &HookLoadLibraryW, "LoadLibraryW", kernel);
    Watch(real.loadLibraryExA, &HookLoadLibraryExA, "LoadLibraryExA", kernel);
    Watch(real.loadLibraryExW, &HookLoadLibraryExW, "LoadLibraryExW", kernel);
    Watch(real.getProcAddress, &HookGetProcAddress, "GetProcAddress", kernel);
    startDepthSlot = ::TlsAlloc();
    Watch(real.createProcessW, &HookCreateProcessW, "CreateProcessW", kernel, true);
    Watch(real.createProcessA, &HookCreateProcessA, "CreateProcessA", kernel, true);
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    real.getFinalPath = reinterpret_cast<GetFinalPathFunction>(
        reinterpret_cast<void*>(::GetProcAddress(kernel32, "GetFinalPathNameByHandleW")));
    real.queryImageName = reinterpret_cast<QueryImageNameFunction>(
        reinterpret_cast<void*>(::GetProcAddress(kernel32, "QueryFullProcessImageNameW")));
}

}  // namespace recorder
