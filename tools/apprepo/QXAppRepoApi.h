// The entry points of the reference repository library as a caller binds
// them with GetProcAddress: every one stdcall, texts UTF-16, answers written
// into the caller's buffer of kBufferChars code units through the address of
// the variable that holds it; 0 is success. The library checks its own
// definitions against these types.
#pragma once

#include <windows.h>

#include <cstddef>

namespace qxapprepo {

constexpr std::size_t kBufferChars = 10240;

using InstallFunction = int(WINAPI*)(const wchar_t* pid, const wchar_t* version, const wchar_t* path,
                                     const wchar_t* info);
using UpdateFunction = InstallFunction;
using DeleteFunction = int(WINAPI*)(const wchar_t* pid);
using QueryFunction = int(WINAPI*)(const wchar_t* pid, wchar_t** version, wchar_t** path, wchar_t** info);
using ListFunction = int(WINAPI*)(wchar_t** list);
using SetExtFunction = int(WINAPI*)(const wchar_t* pid, const wchar_t* key, const wchar_t* value);
using GetExtFunction = int(WINAPI*)(const wchar_t* pid, const wchar_t* key, wchar_t** value);
using ExtAtFunction = int(WINAPI*)(const wchar_t* pid, int index, wchar_t** key, wchar_t** value);
using ExtCountFunction = int(WINAPI*)(const wchar_t* pid, int* count);
using DeleteExtFunction = int(WINAPI*)(const wchar_t* pid, const wchar_t* key);

}  // namespace qxapprepo
