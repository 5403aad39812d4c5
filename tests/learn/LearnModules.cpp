// The DLLs of the learn probe, one source built once per DLL: the imported
// one (whose DllMain reads a file), the delay-loaded one, the one loaded by LoadLibrary (which imports
// the nested one and opens a file through its own import table).
#include <windows.h>

#if defined(LEARN_IMPORT)
extern "C" __declspec(dllexport) int LearnImportValue() {
    return 1;
}

// Reads dllmain-read.txt beside the DLL, when there is one, as a library
// that reads its settings at load would: before the program's own code runs.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t path[MAX_PATH * 2] = L"";
    const DWORD length = ::GetModuleFileNameW(instance, path, MAX_PATH * 2);
    wchar_t* slash = length ? wcsrchr(path, L'\\') : nullptr;
    if (!slash) return TRUE;
    lstrcpyW(slash + 1, L"dllmain-read.txt");
    HANDLE handle = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    return TRUE;
}
#elif defined(LEARN_DELAY)
extern "C" __declspec(dllexport) int LearnDelayValue() {
    return 10;
}
#elif defined(LEARN_NESTED)
extern "C" __declspec(dllexport) int LearnNestedValue() {
    return 100;
}
#elif defined(LEARN_LOADED)
extern "C" int LearnNestedValue();
extern "C" __declspec(dllexport) int LearnLoadedOpen(const wchar_t* file) {
    HANDLE handle = ::CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    return LearnNestedValue();
}
#endif
