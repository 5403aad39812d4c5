// The system facts the pre-reader depends on: the running Windows version,
// which chooses how a file is warmed, and the folders that the path
// variables of a prefetch list stand for.
#include <shlobj.h>
#include <windows.h>

#include "prereader/DarirAraDadadu.h"
#include "rtl/FileNames.h"
#include "rtl/FileSystem.h"
#include "rtl/Handles.h"
#include "rtl/SystemLibrary.h"

namespace {

using RtlGetNtVersionNumbersFunction = void(WINAPI*)(DWORD* major, DWORD* minor, DWORD* build);

// minor written after the point, as "%d.%d" does: 1 -> 0.1, 10 -> 0.10.
double MinorAsFraction(std::uint32_t minor) {
    double scale = 10.0;
    for (std::uint32_t rest = minor / 10; rest > 0; rest /= 10) scale *= 10.0;
    return minor / scale;
}

// Only a list that names a special folder needs these: shell32 and ole32
// are loaded when the first such name is met, not with the library.
constinit SystemProc<decltype(&::SHGetSpecialFolderLocation)> ShGetSpecialFolderLocation{
    Shell32Library, "SHGetSpecialFolderLocation", E_NOTIMPL};
// The wide form: the 8-bit one spells the path in the ANSI code page even
// where the host's file calls read the OEM one, and by best fit.
constinit SystemProc<decltype(&::SHGetPathFromIDListW)> ShGetPathFromIdList{Shell32Library,
                                                                          "SHGetPathFromIDListW"};
constinit SystemProc<decltype(&::CoTaskMemFree)> CoTaskMemFreeProc{Ole32Library, "CoTaskMemFree"};

}  // namespace

void GetOSVersionNumbers(std::uint32_t& major, std::uint32_t& minor) {
    // GetVersionExA is subject to compatibility shims on later systems; the
    // ntdll entry point reports the real numbers where it exists.
    // ntdll is in every process: no load (and no reference to give back) is
    // needed on this path, which runs once per file read.
    {
        const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
        if (ntdll) {
            const auto query = reinterpret_cast<RtlGetNtVersionNumbersFunction>(
                reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
            if (query) {
                DWORD ntMajor = 0, ntMinor = 0, build = 0;
                query(&ntMajor, &ntMinor, &build);
                major = ntMajor;
                minor = ntMinor;
                return;
            }
        }
    }
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!::GetVersionExA(&info)) info = OSVERSIONINFOA{};
    major = info.dwMajorVersion;
    minor = info.dwMinorVersion;
}

double GetOSVersion() {
    // Built as a number rather than parsed from "%d.%d", so that a locale
    // writing a decimal comma cannot change the result.
    std::uint32_t major = 0, minor = 0;
    GetOSVersionNumbers(major, minor);
    return major + MinorAsFraction(minor);
}

std::string GetSpecialFolderPath(int csidl) {
    LPITEMIDLIST idList = nullptr;
    if (FAILED(ShGetSpecialFolderLocation(nullptr, csidl, &idList)) || !idList) return std::string();
    const ScopeExit freeIdList([idList] { CoTaskMemFreeProc(idList); });
    wchar_t path[261] = {};
    if (!ShGetPathFromIdList(idList, path)) return std::string();
    // Up to the first NUL; a folder that the file calls' code page cannot
    // spell exactly has no value.
    std::string spelling;
    if (!TryExactAnsiPath(path, spelling)) return std::string();
    return spelling;
}

std::string GetSystemDrive() {
    return WindowsDrive();
}
