// The remote start of the recorder. The start function's address in the
// other process is its offset in this process's copy of the library added to
// the base the remote LoadLibraryW returned: both processes map the same
// file, and a 32-bit module handle fits in a thread's exit code.
#include "Injection.h"

#include <cstring>
#include <string>
#include <vector>

#include "RecordWire.h"
#include "rtl/Handles.h"

namespace recorder {
namespace {

// Memory allocated in another process, freed when the owner goes.
class RemoteMemory {
public:
    RemoteMemory(HANDLE process, SIZE_T size)
        : process_(process),
          address_(::VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
    ~RemoteMemory() {
        if (address_) ::VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    }
    RemoteMemory(const RemoteMemory&) = delete;
    RemoteMemory& operator=(const RemoteMemory&) = delete;
    void* Address() const { return address_; }
    // Keeps the memory: a remote thread that has not ended may still read it.
    void Leave() { address_ = nullptr; }

private:
    HANDLE process_;
    void* address_;
};

// Runs start(parameter) in process and waits for its exit code; empty on
// success, else the phrase for failure.
std::wstring RunRemote(HANDLE process, LPTHREAD_START_ROUTINE start, void* parameter, DWORD timeoutMs,
                       DWORD& exitCode) {
    UniqueKernelHandle thread(::CreateRemoteThread(process, nullptr, 0, start, parameter, 0, nullptr));
    if (!thread)
        return L"no thread could be started in it (error " + std::to_wstring(::GetLastError()) + L")";
    if (::WaitForSingleObject(thread.Get(), timeoutMs) != WAIT_OBJECT_0)
        return L"its loader did not answer within " + std::to_wstring(timeoutMs / 1000) + L" s";
    if (!::GetExitCodeThread(thread.Get(), &exitCode))
        return L"its thread's result could not be read (error " + std::to_wstring(::GetLastError()) + L")";
    return std::wstring();
}

// The suspended program's image base, from its PEB.
void* RemoteImageBase(HANDLE process) {
    struct BasicInformation {
        LONG exitStatus;
        void* peb;
        ULONG_PTR affinity, priority, id, parentId;
    };
    using QueryFunction = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<QueryFunction>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    BasicInformation information{};
    if (!query ||
        query(process, 0 /* ProcessBasicInformation */, &information, sizeof(information), nullptr) < 0 ||
        !information.peb)
        return nullptr;
    void* base = nullptr;
    const auto imageBaseField = static_cast<char*>(information.peb) + 2 * sizeof(void*);
    if (!::ReadProcessMemory(process, imageBaseField, &base, sizeof(base), nullptr)) return nullptr;
    return base;
}

template <typename Value>
bool ReadRemote(HANDLE process, const void* address, Value& value) {
    SIZE_T read = 0;
    return ::ReadProcessMemory(process, address, &value, sizeof(value), &read) && read == sizeof(value);
}

// Memory for the new table above the image, so that its address is an RVA
// the loader can add to the base.
void* AllocateAbove(HANDLE process, const char* base, DWORD imageSize, SIZE_T size) {
    constexpr ULONG_PTR kGranularity = 64 * 1024;
    ULONG_PTR at = (reinterpret_cast<ULONG_PTR>(base) + imageSize + kGranularity - 1) & ~(kGranularity - 1);
    for (int attempt = 0; attempt < 4096; ++attempt, at += kGranularity) {
        if (void* memory = ::VirtualAllocEx(process, reinterpret_cast<void*>(at), size,
                                            MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))
            return memory;
    }
    return nullptr;
}

// The ANSI spelling of path, or its short one's; empty when it has none.
std::string AnsiPath(const std::wstring& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::wstring spelling = path;
        if (attempt == 1) {
            wchar_t shortPath[MAX_PATH * 2] = L"";
            const DWORD length = ::GetShortPathNameW(path.c_str(), shortPath, MAX_PATH * 2);
            if (length == 0 || length >= MAX_PATH * 2) break;
            spelling = shortPath;
        }
        BOOL usedDefault = FALSE;
        char bytes[sizeof(recorder_wire::ImportBlockHead::dllName)] = "";
        const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, spelling.c_str(), -1, bytes,
                                               sizeof(bytes), nullptr, &usedDefault);
        if (size > 0 && !usedDefault) return bytes;
    }
    return std::string();
}

}  // namespace

std::wstring PatchImportTable(HANDLE process, const std::wstring& recorderPath,
                              const std::wstring& pipeName) {
    using namespace recorder_wire;
    if (pipeName.size() >= sizeof(StartBlock::pipeName) / sizeof(wchar_t))
        return L"the pipe name is too long";
    const std::string dllName = AnsiPath(recorderPath);
    if (dllName.empty()) return L"the recorder's path has no ANSI spelling for an import table";
    const auto base = static_cast<const char*>(RemoteImageBase(process));
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS32 nt{};
    if (!base || !ReadRemote(process, base, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !ReadRemote(process, base + dos.e_lfanew, nt) || nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        return L"its image could not be read";
    IMAGE_DATA_DIRECTORY* const directories = nt.OptionalHeader.DataDirectory;
    if (nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR)
        return L"its image has no import directory";
    if (directories[IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR].VirtualAddress != 0) return L"a .NET program";
    const IMAGE_DATA_DIRECTORY imports = directories[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0 || imports.Size < sizeof(IMAGE_IMPORT_DESCRIPTOR))
        return L"a program without an import table (packed, say)";

    // The program's own descriptors, up to the empty one that ends them.
    std::vector<IMAGE_IMPORT_DESCRIPTOR> descriptors(1);
    for (const char* at = base + imports.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor{};
        if (!ReadRemote(process, at, descriptor)) return L"its import table could not be read";
        if (descriptor.Name == 0) break;
        descriptors.push_back(descriptor);
        if (descriptors.size() > 4096) return L"its import table has no end";
    }
    descriptors.emplace_back();
    // Bound imports go (below): the descriptors they covered are snapped
    // again from their names.
    if (directories[IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT].VirtualAddress != 0)
        for (IMAGE_IMPORT_DESCRIPTOR& descriptor : descriptors) descriptor.TimeDateStamp = 0;

    std::vector<char> block(sizeof(ImportBlockHead) + descriptors.size() * sizeof(IMAGE_IMPORT_DESCRIPTOR));
    char* const remote =
        static_cast<char*>(AllocateAbove(process, base, nt.OptionalHeader.SizeOfImage, block.size()));
    if (!remote) return L"no memory could be given to it above its image";
    const auto rva = [&](const void* local) {
        return static_cast<DWORD>(remote + (static_cast<const char*>(local) - block.data()) - base);
    };
    auto* head = reinterpret_cast<ImportBlockHead*>(block.data());
    std::memcpy(head->magic, kImportBlockMagic, sizeof(head->magic));
    std::memcpy(head->start.pipeName, pipeName.c_str(), (pipeName.size() + 1) * sizeof(wchar_t));
    head->lookup[0] = head->address[0] = IMAGE_ORDINAL_FLAG32 | kStartOrdinal;
    std::memcpy(head->dllName, dllName.c_str(), dllName.size() + 1);
    descriptors[0].OriginalFirstThunk = rva(head->lookup);
    descriptors[0].FirstThunk = rva(head->address);
    descriptors[0].Name = rva(head->dllName);
    std::memcpy(block.data() + sizeof(ImportBlockHead), descriptors.data(),
                descriptors.size() * sizeof(IMAGE_IMPORT_DESCRIPTOR));
    if (!::WriteProcessMemory(process, remote, block.data(), block.size(), nullptr)) {
        ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
        return L"its memory could not be written";
    }

    // The headers point at the new table; bound imports would let the
    // loader skip the descriptors they name, so they go.
    directories[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress = rva(block.data() + sizeof(ImportBlockHead));
    directories[IMAGE_DIRECTORY_ENTRY_IMPORT].Size =
        static_cast<DWORD>(descriptors.size() * sizeof(IMAGE_IMPORT_DESCRIPTOR));
    directories[IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT] = IMAGE_DATA_DIRECTORY{};
    char* const remoteHeaders = const_cast<char*>(base) + dos.e_lfanew;
    DWORD protection = 0;
    if (!::VirtualProtectEx(process, remoteHeaders, sizeof(nt), PAGE_READWRITE, &protection)) {
        ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
        return L"its headers could not be made writable";
    }
    const bool written = ::WriteProcessMemory(process, remoteHeaders, &nt, sizeof(nt), nullptr);
    ::VirtualProtectEx(process, remoteHeaders, sizeof(nt), protection, &protection);
    if (!written) {
        ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
        return L"its headers could not be written";
    }
    return std::wstring();
}

std::wstring EnterSuspended(HANDLE process, const std::wstring& recorderPath, const std::wstring& pipeName,
                            DWORD timeoutMs, std::wstring& whyLate) {
    whyLate = PatchImportTable(process, recorderPath, pipeName);
    if (whyLate.empty()) return std::wstring();
    return InjectRecorder(process, recorderPath, pipeName, timeoutMs);
}

bool SameBitness(HANDLE process) {
    using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
    const auto isWow64 = reinterpret_cast<IsWow64ProcessFunction>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
    if (!isWow64) return true;  // a system without 64-bit programs
    BOOL self = FALSE, other = FALSE;
    if (!isWow64(::GetCurrentProcess(), &self) || !isWow64(process, &other)) return false;
    return self == other;
}

std::wstring InjectRecorder(HANDLE process, const std::wstring& recorderPath, const std::wstring& pipeName,
                            DWORD timeoutMs) {
    using recorder_wire::StartBlock;
    if (pipeName.size() >= sizeof(StartBlock::pipeName) / sizeof(wchar_t))
        return L"the pipe name is too long";
    HMODULE local = ::GetModuleHandleW(recorderPath.c_str());
    if (!local) local = ::LoadLibraryW(recorderPath.c_str());  // stays loaded: its DllMain does nothing
    if (!local)
        return L"the recorder library could not be loaded here (error " + std::to_wstring(::GetLastError()) +
               L")";
    const auto localStart = reinterpret_cast<const char*>(
        reinterpret_cast<void*>(::GetProcAddress(local, recorder_wire::kStartFunctionName)));
    if (!localStart) return L"the recorder library has no start function";
    const DWORD startOffset = static_cast<DWORD>(localStart - reinterpret_cast<const char*>(local));
    const auto loadLibrary = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));

    StartBlock block{};
    std::memcpy(block.pipeName, pipeName.c_str(), (pipeName.size() + 1) * sizeof(wchar_t));
    const SIZE_T pathBytes = (recorderPath.size() + 1) * sizeof(wchar_t);
    RemoteMemory memory(process, sizeof(block) + pathBytes);
    if (!memory.Address())
        return L"no memory could be given to it (error " + std::to_wstring(::GetLastError()) + L")";
    char* const remoteBlock = static_cast<char*>(memory.Address());
    char* const remotePath = remoteBlock + sizeof(block);
    if (!::WriteProcessMemory(process, remoteBlock, &block, sizeof(block), nullptr) ||
        !::WriteProcessMemory(process, remotePath, recorderPath.c_str(), pathBytes, nullptr))
        return L"its memory could not be written (error " + std::to_wstring(::GetLastError()) + L")";

    DWORD remoteBase = 0;
    std::wstring failure = RunRemote(process, loadLibrary, remotePath, timeoutMs, remoteBase);
    if (!failure.empty()) {
        memory.Leave();
        return failure;
    }
    if (remoteBase == 0) return L"it could not load the recorder library";
    DWORD started = 0;
    failure = RunRemote(process, reinterpret_cast<LPTHREAD_START_ROUTINE>(remoteBase + startOffset),
                        remoteBlock, timeoutMs, started);
    if (!failure.empty()) {
        memory.Leave();
        return failure;
    }
    if (started != 0) return L"the recorder could not start in it (error " + std::to_wstring(started) + L")";
    return std::wstring();
}

}  // namespace recorder
