// The remote start of the recorder. The start function's address in the
// other process is its offset in this process's copy of the library added to
// the base the remote LoadLibraryW returned: both processes map the same
// file, and a 32-bit module handle fits in a thread's exit code.
#include "Injection.h"

#include <cstring>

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

}  // namespace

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
