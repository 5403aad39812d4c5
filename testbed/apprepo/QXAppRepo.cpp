// A reference repository library: the ten entry points of QXAppRepo.dll over
// a store file beside the library (RepoStore.h). It serves the tests, the
// demo and anyone who wants to run the system without the maker's own
// library.
//
// Every entry point uses the standard calling convention, takes and gives
// NUL-terminated UTF-16 text, and returns 0 on success or one of the
// RepoResult codes. Out-buffers are the address of a variable that holds a
// caller-allocated buffer of 20480 bytes; an answer longer than 10239 code
// units is cut there (never inside a surrogate pair) and always ends with a
// NUL. Calls are serialised by one lock, so any number of threads may call.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "RepoStore.h"
#include "apprepo/QXAppRepoApi.h"
#include "rtl/Handles.h"

namespace {

enum RepoResult : int {
    rrOk = 0,
    rrBadArgument = 1,  // a null pointer, an empty or malformed ID or key, a line break in a value
    rrNotFound = 2,     // no such product, extension key or position
    rrExists = 3,       // InstallAppToRepo: the product is already there
    rrStoreError = 4,   // the store file cannot be read or written
    rrInternalError = 5,
};

using qxapprepo::kBufferChars;  // 20480 bytes, the terminator included

HMODULE ownModule = nullptr;
CriticalSection storeLock;

std::wstring StorePath() {
    std::vector<wchar_t> name(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(ownModule, name.data(), static_cast<DWORD>(name.size()));
    std::wstring path(name.data(), length);
    path.resize(path.find_last_of(L"\\/") + 1);
    return path + L"QXAppRepo.store";
}

// Text arguments: null is "not given".
bool Given(const wchar_t* text) {
    return text != nullptr;
}

std::wstring Text(const wchar_t* text) {
    return text ? std::wstring(text) : std::wstring();
}

bool CanWrite(wchar_t** buffer) {
    return buffer != nullptr && *buffer != nullptr;
}

void WriteAnswer(wchar_t** buffer, const std::wstring& text) {
    std::size_t count = text.size() < kBufferChars - 1 ? text.size() : kBufferChars - 1;
    if (count < text.size() && count > 0 && IS_HIGH_SURROGATE(text[count - 1])) --count;
    std::memcpy(*buffer, text.data(), count * sizeof(wchar_t));
    (*buffer)[count] = L'\0';
}

// Runs one call on the store under the lock: loads it, lets body work on it,
// and saves it when body says it changed. No exception leaves the library.
template <typename Body>
int WithStore(bool changes, Body body) {
    try {
        CriticalSectionLock lock(storeLock);
        const std::wstring path = StorePath();
        qxapprepo::Store store;
        if (!qxapprepo::LoadStoreFile(path, store)) return rrStoreError;
        const int result = body(store);
        if (result == rrOk && changes && !qxapprepo::SaveStoreFile(path, store)) return rrStoreError;
        return result;
    } catch (...) {
        return rrInternalError;
    }
}

bool ValidProductArguments(const wchar_t* pid, const wchar_t* version, const wchar_t* path,
                           const wchar_t* info) {
    return pid && qxapprepo::IsValidProductID(pid) && qxapprepo::IsValidValue(Text(version)) &&
           qxapprepo::IsValidValue(Text(path)) && qxapprepo::IsValidValue(Text(info));
}

}  // namespace

extern "C" {

// Adds a product; version, path and info may be null for empty text.
int WINAPI InstallAppToRepo(const wchar_t* pid, const wchar_t* version, const wchar_t* path,
                            const wchar_t* info) {
    if (!ValidProductArguments(pid, version, path, info)) return rrBadArgument;
    return WithStore(true, [&](qxapprepo::Store& store) {
        if (store.Find(pid)) return rrExists;
        store.products.push_back(qxapprepo::Product{pid, Text(version), Text(path), Text(info), {}});
        return rrOk;
    });
}

// Changes a product; a null version, path or info keeps what is stored.
int WINAPI UpdateAppRepo(const wchar_t* pid, const wchar_t* version, const wchar_t* path,
                         const wchar_t* info) {
    if (!ValidProductArguments(pid, version, path, info)) return rrBadArgument;
    return WithStore(true, [&](qxapprepo::Store& store) {
        qxapprepo::Product* product = store.Find(pid);
        if (!product) return rrNotFound;
        if (Given(version)) product->version = version;
        if (Given(path)) product->path = path;
        if (Given(info)) product->info = info;
        return rrOk;
    });
}

// Removes a product with its extension values.
int WINAPI DeleteAppRepo(const wchar_t* pid) {
    if (!pid) return rrBadArgument;
    return WithStore(true, [&](qxapprepo::Store& store) { return store.Delete(pid) ? rrOk : rrNotFound; });
}

int WINAPI QueryAppRepo(const wchar_t* pid, wchar_t** version, wchar_t** path, wchar_t** info) {
    if (!pid || !CanWrite(version) || !CanWrite(path) || !CanWrite(info)) return rrBadArgument;
    return WithStore(false, [&](qxapprepo::Store& store) {
        const qxapprepo::Product* product = store.Find(pid);
        if (!product) return rrNotFound;
        WriteAnswer(version, product->version);
        WriteAnswer(path, product->path);
        WriteAnswer(info, product->info);
        return rrOk;
    });
}

// The product IDs in the order they were installed, each followed by ";".
int WINAPI GetAppRepoPIDList(wchar_t** list) {
    if (!CanWrite(list)) return rrBadArgument;
    return WithStore(false, [&](qxapprepo::Store& store) {
        std::wstring ids;
        for (const qxapprepo::Product& product : store.products) ids += product.pid + L";";
        WriteAnswer(list, ids);
        return rrOk;
    });
}

// Sets a product's extension value, adding the key when it is new.
int WINAPI SetAppRepoExt(const wchar_t* pid, const wchar_t* key, const wchar_t* value) {
    if (!pid || !key || !value || !qxapprepo::IsValidExtKey(key) || !qxapprepo::IsValidValue(value))
        return rrBadArgument;
    return WithStore(true, [&](qxapprepo::Store& store) {
        qxapprepo::Product* product = store.Find(pid);
        if (!product) return rrNotFound;
        product->SetExt(key, value);
        return rrOk;
    });
}

int WINAPI GetAppRepoExt(const wchar_t* pid, const wchar_t* key, wchar_t** value) {
    if (!pid || !key || !CanWrite(value)) return rrBadArgument;
    return WithStore(false, [&](qxapprepo::Store& store) {
        const qxapprepo::Product* product = store.Find(pid);
        const std::wstring* found = product ? product->FindExt(key) : nullptr;
        if (!found) return rrNotFound;
        WriteAnswer(value, *found);
        return rrOk;
    });
}

// The key and value of the extension at index (from 0, in the order the keys
// were added): the way to walk a product's extension values.
int WINAPI GetAppRepoExtA(const wchar_t* pid, int index, wchar_t** key, wchar_t** value) {
    if (!pid || !CanWrite(key) || !CanWrite(value)) return rrBadArgument;
    return WithStore(false, [&](qxapprepo::Store& store) {
        const qxapprepo::Product* product = store.Find(pid);
        if (!product || index < 0 || static_cast<std::size_t>(index) >= product->ext.size())
            return rrNotFound;
        WriteAnswer(key, product->ext[index].first);
        WriteAnswer(value, product->ext[index].second);
        return rrOk;
    });
}

int WINAPI GetAppRepoExtCount(const wchar_t* pid, int* count) {
    if (!pid || !count) return rrBadArgument;
    return WithStore(false, [&](qxapprepo::Store& store) {
        const qxapprepo::Product* product = store.Find(pid);
        if (!product) return rrNotFound;
        *count = static_cast<int>(product->ext.size());
        return rrOk;
    });
}

int WINAPI DeleteAppRepoExt(const wchar_t* pid, const wchar_t* key) {
    if (!pid || !key) return rrBadArgument;
    return WithStore(true, [&](qxapprepo::Store& store) {
        qxapprepo::Product* product = store.Find(pid);
        if (!product) return rrNotFound;
        return product->DeleteExt(key) ? rrOk : rrNotFound;
    });
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            ::DisableThreadLibraryCalls(instance);
            ownModule = instance;
            break;
        default:
            break;
    }
    return TRUE;
}

}  // extern "C"

// The definitions are the signatures callers bind to.
static_assert(
    qxapprepo::kDefinesAll<decltype(&InstallAppToRepo), decltype(&UpdateAppRepo), decltype(&DeleteAppRepo),
                           decltype(&QueryAppRepo), decltype(&GetAppRepoPIDList), decltype(&SetAppRepoExt),
                           decltype(&GetAppRepoExt), decltype(&GetAppRepoExtA), decltype(&GetAppRepoExtCount),
                           decltype(&DeleteAppRepoExt)>);
