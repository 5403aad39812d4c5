// Windows libraries that only some of the library's paths need, bound on
// first use instead of at load: the hidden window's user32 and the special
// folders' shell32 and ole32. A host that loads the library and runs a pass
// on worker threads needs none of them, and mapping them is the largest part
// of what loading costs: under Wine user32 alone brings the windowing layer
// up, and on Windows shell32 is among the heaviest system libraries.
//
// A library is loaded from the system folder (never through the search
// path), at most once per load of this library, and kept until the process
// ends, as delay-loaded imports are: unloading a system library from
// DllMain's detach is unsafe, and the reference costs nothing.
#pragma once

#include <windows.h>

#include <atomic>
#include <type_traits>

class SystemLibrary {
public:
    explicit constexpr SystemLibrary(const char* fileName) : fileName_(fileName) {}
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;

    // The entry point's address, or nullptr (with the last error set) when
    // the library or the name cannot be found. Safe from several threads.
    FARPROC ProcAddress(const char* procName);

private:
    HMODULE Handle();

    const char* fileName_;
    std::atomic<HMODULE> handle_{nullptr};
};

extern SystemLibrary User32Library;
extern SystemLibrary Shell32Library;
extern SystemLibrary Ole32Library;

// One entry point of a system library, resolved on its first call and then
// called directly. Declared at namespace scope, it is constant-initialised:
// it works before and after every constructor of the library has run.
// When the entry point does not exist a call returns the value given as
// missing (the return type's zero unless said otherwise) with
// ERROR_PROC_NOT_FOUND as the last error.
template <typename Function>
class SystemProc;

template <typename Result, typename... Parameters>
class SystemProc<Result(WINAPI*)(Parameters...)> {
public:
    using Function = Result(WINAPI*)(Parameters...);
    struct Nothing {};
    using Missing = std::conditional_t<std::is_void_v<Result>, Nothing, Result>;

    constexpr SystemProc(SystemLibrary& library, const char* procName, Missing missing = Missing{})
        : library_(library), procName_(procName), missing_(missing) {}
    SystemProc(const SystemProc&) = delete;
    SystemProc& operator=(const SystemProc&) = delete;

    Result operator()(Parameters... arguments) {
        const Function function = Resolve();
        if (!function) {
            ::SetLastError(ERROR_PROC_NOT_FOUND);
            if constexpr (std::is_void_v<Result>)
                return;
            else
                return missing_;
        }
        return function(arguments...);
    }

    // The address itself, for a place that wants the function, not a call
    // (a window class's procedure); nullptr when it does not exist.
    Function Address() { return Resolve(); }

private:
    Function Resolve() {
        Function function = function_.load(std::memory_order_acquire);
        if (!function) {
            // Through void(*)(): the generic function pointer type, which any
            // function pointer may be cast to and from without a warning.
            function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(library_.ProcAddress(procName_)));
            function_.store(function, std::memory_order_release);
        }
        return function;
    }

    SystemLibrary& library_;
    const char* procName_;
    Missing missing_;
    std::atomic<Function> function_{nullptr};
};
