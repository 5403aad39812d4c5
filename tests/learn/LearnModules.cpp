// The DLLs of the learn probe, one source built once per DLL: the imported
// one, the delay-loaded one, the one loaded by LoadLibrary (which imports
// the nested one and opens a file through its own import table).
#include <windows.h>

#if defined(LEARN_IMPORT)
extern "C" __declspec(dllexport) int LearnImportValue() {
    return 1;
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
