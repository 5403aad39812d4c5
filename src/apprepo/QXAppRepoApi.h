// The repository library's interface, as both sides of it see it: the ten
// entry points' names, their types, and the answer buffer. Every entry point
// is stdcall, takes and gives NUL-terminated UTF-16 text and returns 0 on
// success. An answer is written into a buffer that the caller allocates,
// zero-fills and frees, of kBufferChars code units (20480 bytes, the
// terminator included); the library is handed the address of the variable
// that holds the buffer and told nothing of its size, which is part of the
// contract. The repository client, the reference library, prefetchctl and
// the tests' libraries all take it from here.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cwchar>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace qxapprepo {

constexpr std::size_t kBufferChars = 10240;

// The entry points in the order in which the client looks them up and holds
// them.
enum EntryPoint : int {
    epInstallAppToRepo,
    epUpdateAppRepo,
    epDeleteAppRepo,
    epQueryAppRepo,
    epGetAppRepoPIDList,
    epSetAppRepoExt,
    epGetAppRepoExt,
    epGetAppRepoExtA,
    epGetAppRepoExtCount,
    epDeleteAppRepoExt,
    kEntryPointCount
};

inline const char* EntryPointName(EntryPoint entry) {
    static const char* const kNames[kEntryPointCount] = {
        "InstallAppToRepo", "UpdateAppRepo", "DeleteAppRepo",  "QueryAppRepo",       "GetAppRepoPIDList",
        "SetAppRepoExt",    "GetAppRepoExt", "GetAppRepoExtA", "GetAppRepoExtCount", "DeleteAppRepoExt"};
    return kNames[entry];
}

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

// The types in the order of EntryPoint, so that a name is never bound as
// another's type.
using EntryPointTypes =
    std::tuple<InstallFunction, UpdateFunction, DeleteFunction, QueryFunction, ListFunction, SetExtFunction,
               GetExtFunction, ExtAtFunction, ExtCountFunction, DeleteExtFunction>;
static_assert(std::tuple_size_v<EntryPointTypes> == kEntryPointCount);
template <EntryPoint entry>
using FunctionOf = std::tuple_element_t<entry, EntryPointTypes>;

// For a library to check its own definitions: true when the types of its
// ten definitions, given in the order of EntryPoint, are those that callers
// bind them as.
template <typename... Definitions>
inline constexpr bool kDefinesAll = std::is_same_v<std::tuple<Definitions...>, EntryPointTypes>;

// An address found by GetProcAddress as the entry point it is; void (*)() is
// the type every function pointer may pass through.
template <EntryPoint entry>
FunctionOf<entry> EntryAs(FARPROC address) {
    return reinterpret_cast<FunctionOf<entry>>(reinterpret_cast<void (*)()>(address));
}

// One answer buffer on the caller's side: zero-filled, freed when it goes
// out of scope.
class AnswerBuffer {
public:
    AnswerBuffer() : chars_(kBufferChars, L'\0'), address_(chars_.data()) {}
    AnswerBuffer(const AnswerBuffer&) = delete;
    AnswerBuffer& operator=(const AnswerBuffer&) = delete;
    // What the library is handed: the address of the variable that holds the buffer.
    wchar_t** Argument() { return &address_; }
    // The text up to the first NUL, but never beyond the buffer: a library
    // may fill all of it without a terminator.
    std::wstring Text() const { return std::wstring(chars_.data(), ::wcsnlen(chars_.data(), kBufferChars)); }

private:
    std::vector<wchar_t> chars_;
    wchar_t* address_;
};

}  // namespace qxapprepo
