// The program whose starts the learn tests record. Each mode opens a known
// set of files in known ways, so that a test can say exactly which lines
// the learned list must hold and why everything else stays out:
//   opens DATA OUTSIDE TEMPFILE  the whole set (see RunOpens), exit code 7
//   read FILE...                 opens each file for reading, exit code 0
//   crash FILE                   opens FILE, then faults
//   fail FILE                    opens FILE, then exits with code 1 as a failed start would
//   hang FILE                    opens FILE (shared with nobody), then never ends
//   child FILE1 FILE2            opens FILE1, starts "read FILE2" and waits for it
//   winexec FILE1 MODE FILE2     opens FILE1, starts "MODE FILE2" through WinExec and exits
//   many N FILE                  starts N children "await EVENT FILE-i" at once, lets them
//                                all go, then starts one more "read FILE-late" and prints
//                                how long its start took
//   await EVENT FILE             waits for the event, then opens FILE
//   errors FILE                  prints the results and last errors of watched calls
//   window                       a window and its message loop, for an hour
// The current folder is the program's own, as learn starts it.
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <string>
#include <vector>

extern "C" int LearnImportValue();                    // learnimport.dll, imported
extern "C" int LearnDelayValue();                     // learndelay.dll, delay-loaded
using LoadedFunction = int (*)(const wchar_t* file);  // learnloaded.dll, LoadLibrary'd

namespace {

HANDLE OpenForReading(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

void ReadAndClose(HANDLE file) {
    if (file == INVALID_HANDLE_VALUE) return;
    char buffer[64];
    DWORD read = 0;
    ::ReadFile(file, buffer, sizeof(buffer), &read, nullptr);
    ::CloseHandle(file);
}

std::wstring ShortName(const std::wstring& path) {
    wchar_t shortPath[MAX_PATH * 2] = L"";
    ::GetShortPathNameW(path.c_str(), shortPath, MAX_PATH * 2);
    return shortPath;
}

// A native open, as a runtime that calls ntdll itself would make it; the
// function is looked up at run time.
void OpenNatively(const std::wstring& path) {
    using NtOpenFileFunction =
        NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
    const auto ntOpenFile = reinterpret_cast<NtOpenFileFunction>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtOpenFile")));
    std::wstring nativePath = L"\\??\\" + path;
    UNICODE_STRING name{static_cast<USHORT>(nativePath.size() * 2),
                        static_cast<USHORT>(nativePath.size() * 2), nativePath.data()};
    OBJECT_ATTRIBUTES attributes{sizeof(attributes), nullptr, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    IO_STATUS_BLOCK status{};
    HANDLE file = nullptr;
    if (ntOpenFile(&file, GENERIC_READ | SYNCHRONIZE, &attributes, &status, FILE_SHARE_READ,
                   0x20 /* FILE_SYNCHRONOUS_IO_NONALERT */) >= 0)
        ReadAndClose(file);
}

int RunOpens(const std::wstring& data, const std::wstring& outside, const std::wstring& tempFile) {
    ReadAndClose(OpenForReading(data + L"\\read-w.txt"));
    const std::string ansiPath = [&] {
        char path[MAX_PATH * 2] = "";
        ::WideCharToMultiByte(CP_ACP, 0, (data + L"\\read-a.txt").c_str(), -1, path, sizeof(path), nullptr,
                              nullptr);
        return std::string(path);
    }();
    ReadAndClose(
        ::CreateFileA(ansiPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (FILE* file = _wfopen((data + L"\\read-crt.txt").c_str(), L"rb")) std::fclose(file);
    ReadAndClose(OpenForReading(L"..\\data\\relative.txt"));
    ReadAndClose(OpenForReading(ShortName(data + L"\\Long File Name.dat")));
    ReadAndClose(OpenForReading(L"\\\\?\\" + data + L"\\prefixed.txt"));
    ReadAndClose(OpenForReading(ShortName(data + L"\\\x0434\x0430\x043D\x043D\x044B\x0435.txt")));
    OpenNatively(data + L"\\native.txt");
    ReadAndClose(OpenForReading(outside));
    ReadAndClose(OpenForReading(tempFile));
    wchar_t windows[MAX_PATH] = L"";
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    ReadAndClose(OpenForReading(std::wstring(windows) + L"\\win.ini"));

    // Left out: written, created, read and then written, a folder, a pipe,
    // a device, a file that is not there.
    ::CloseHandle(::CreateFileW((data + L"\\written.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                0, nullptr));
    ::CloseHandle(
        ::CreateFileW((data + L"\\created.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr));
    ReadAndClose(OpenForReading(data + L"\\both.txt"));
    ::CloseHandle(::CreateFileW((data + L"\\both.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    ::CloseHandle(::CreateFileW(data.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const std::wstring pipeName = L"\\\\.\\pipe\\learnprobe-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE server =
        ::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 4096, 0, nullptr);
    ::CloseHandle(::CreateFileW(pipeName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ::CloseHandle(server);
    ::CloseHandle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ReadAndClose(OpenForReading(data + L"\\missing.txt"));

    // Images: one imported, one loaded (which imports another and opens a
    // file through its own import table), one delay-loaded, one loaded as
    // data.
    int sum = LearnImportValue();
    if (HMODULE loaded = ::LoadLibraryW(L"learnloaded.dll")) {
        const auto open = reinterpret_cast<LoadedFunction>(
            reinterpret_cast<void*>(::GetProcAddress(loaded, "LearnLoadedOpen")));
        if (open) sum += open((data + L"\\by-loaded.txt").c_str());
    }
    sum += LearnDelayValue();
    if (HMODULE resources = ::LoadLibraryExW(L"learnresource.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE))
        ::FreeLibrary(resources);
    std::printf("opens done %d\n", sum);
    return 7;
}

// What the calls the recorder watches leave for their caller, printed in
// one line; the same with and without the recorder, or it changed what the
// program sees. Each call starts from a last error of 1234.
int RunErrors(const std::wstring& existing) {
    std::wstring line = L"errors:";
    const auto note = [&](long long result, DWORD error) {
        line += L" " + std::to_wstring(result) + L"/" + std::to_wstring(error);
    };
    const auto handleResult = [](HANDLE handle) {
        const bool valid = handle != INVALID_HANDLE_VALUE;
        if (valid) ::CloseHandle(handle);
        return valid ? 1LL : 0LL;
    };
    ::SetLastError(1234);
    HANDLE handle = ::CreateFileW(L"missing.none", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD error = ::GetLastError();
    note(handleResult(handle), error);
    ::SetLastError(1234);
    handle =
        ::CreateFileW(existing.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    error = ::GetLastError();
    note(handleResult(handle), error);
    ::SetLastError(1234);
    handle = ::CreateFileW(existing.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    error = ::GetLastError();
    note(handleResult(handle), error);
    ::SetLastError(1234);
    handle = ::CreateFileA("missing\\none.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    error = ::GetLastError();
    note(handleResult(handle), error);
    ::SetLastError(1234);
    HMODULE module = ::LoadLibraryW(L"missing-library.dll");
    error = ::GetLastError();
    note(module != nullptr, error);
    ::SetLastError(1234);
    module = ::LoadLibraryExW(L"learnloaded.dll", nullptr, 0);
    error = ::GetLastError();
    note(module != nullptr, error);
    ::SetLastError(1234);
    FARPROC function = ::GetProcAddress(module, "NoSuchFunction");
    error = ::GetLastError();
    note(function != nullptr, error);
    ::SetLastError(1234);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    wchar_t commandLine[] = L"missing-program.exe";
    const BOOL started = ::CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                          &startup, &child);
    error = ::GetLastError();
    note(started, error);
    std::printf("%ls\n", line.c_str());
    return 0;
}

int RunChild(const std::wstring& first, const std::wstring& second) {
    ReadAndClose(OpenForReading(first));
    wchar_t self[MAX_PATH * 2] = L"";
    ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" read \"" + second + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &child))
        return 20;
    ::WaitForSingleObject(child.hProcess, 60000);
    DWORD exitCode = 21;
    ::GetExitCodeProcess(child.hProcess, &exitCode);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    return static_cast<int>(exitCode);
}

std::wstring SelfCommand(const std::wstring& arguments) {
    wchar_t self[MAX_PATH * 2] = L"";
    ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    return L"\"" + std::wstring(self) + L"\" " + arguments;
}

// WinExec starts the child from inside kernel32, where no import table of
// the program is involved.
int RunWinExec(const std::wstring& first, const std::wstring& mode, const std::wstring& second) {
    ReadAndClose(OpenForReading(first));
    const std::wstring commandLine = SelfCommand(mode + L" \"" + second + L"\"");
    char ansi[MAX_PATH * 4] = "";
    ::WideCharToMultiByte(CP_ACP, 0, commandLine.c_str(), -1, ansi, sizeof(ansi), nullptr, nullptr);
    return ::WinExec(ansi, SW_HIDE) > 31 ? 0 : 30;
}

HANDLE StartSelf(const std::wstring& arguments) {
    std::wstring commandLine = SelfCommand(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &child))
        return nullptr;
    ::CloseHandle(child.hThread);
    return child.hProcess;
}

int RunMany(int count, const std::wstring& file) {
    const std::wstring event = L"learnprobe-go-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, event.c_str());
    std::vector<HANDLE> children;
    for (int i = 0; i < count; ++i)
        if (HANDLE child = StartSelf(L"await " + event + L" \"" + file + L"-" + std::to_wstring(i) + L"\""))
            children.push_back(child);
    ::SetEvent(go);
    for (HANDLE child : children) {
        ::WaitForSingleObject(child, 60000);
        ::CloseHandle(child);
    }
    const DWORD before = ::GetTickCount();
    HANDLE late = StartSelf(L"read \"" + file + L"-late\"");
    const DWORD startMs = ::GetTickCount() - before;
    if (late) {
        ::WaitForSingleObject(late, 60000);
        ::CloseHandle(late);
    }
    std::printf("started %u of %d, the late one in %lu ms\n", static_cast<unsigned>(children.size()), count,
                static_cast<unsigned long>(startMs));
    ::CloseHandle(go);
    return children.size() == static_cast<std::size_t>(count) && late ? 0 : 31;
}

int RunWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"LearnProbeWindow";
    ::RegisterClassW(&windowClass);
    ::CreateWindowW(L"LearnProbeWindow", L"learn probe", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                    nullptr, windowClass.hInstance, nullptr);
    ::SetTimer(nullptr, 0, 3600 * 1000, nullptr);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER)
        ::DispatchMessageW(&message);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"opens" && argc == 5) return RunOpens(argv[2], argv[3], argv[4]);
    if (mode == L"read") {
        for (int i = 2; i < argc; ++i) ReadAndClose(OpenForReading(argv[i]));
        return 0;
    }
    if (mode == L"fail" && argc == 3) {
        ReadAndClose(OpenForReading(argv[2]));
        return 1;
    }
    if (mode == L"crash" && argc == 3) {
        ReadAndClose(OpenForReading(argv[2]));
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        return 0;
    }
    if (mode == L"hang" && argc == 3) {
        HANDLE held = ::CreateFileW(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ::Sleep(INFINITE);
        ::CloseHandle(held);
        return 0;
    }
    if (mode == L"child" && argc == 4) return RunChild(argv[2], argv[3]);
    if (mode == L"winexec" && argc == 5) return RunWinExec(argv[2], argv[3], argv[4]);
    if (mode == L"many" && argc == 4) return RunMany(_wtoi(argv[2]), argv[3]);
    if (mode == L"await" && argc == 4) {
        HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
        if (go) ::WaitForSingleObject(go, 60000);
        ReadAndClose(OpenForReading(argv[3]));
        return 0;
    }
    if (mode == L"errors" && argc == 3) return RunErrors(argv[2]);
    if (mode == L"window") return RunWindow();
    std::fprintf(stderr, "learnprobe: unknown mode\n");
    return 2;
}
