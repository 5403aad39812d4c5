// Walking a mapped image's import descriptors. The entries are pointer-sized
// and aligned, so each is replaced by one write that another thread sees
// either before or after, never half done; the page protection is restored
// afterwards.
#include "ImportPatch.h"

namespace recorder {
namespace {

const Redirect* table = nullptr;
std::size_t tableSize = 0;

void WriteEntry(ULONG_PTR* entry, void* value) {
    DWORD oldProtection = 0;
    if (!::VirtualProtect(entry, sizeof(*entry), PAGE_READWRITE, &oldProtection)) return;
    *entry = reinterpret_cast<ULONG_PTR>(value);
    ::VirtualProtect(entry, sizeof(*entry), oldProtection, &oldProtection);
}

}  // namespace

HMODULE RecorderModule() {
    static HMODULE self = [] {
        HMODULE module = nullptr;
        ::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&RecorderModule), &module);
        return module;
    }();
    return self;
}

void SetRedirects(const Redirect* redirects, std::size_t count) {
    table = redirects;
    tableSize = count;
}

const Redirect* Find(const void* address) {
    if (!address) return nullptr;
    for (std::size_t i = 0; i < tableSize; ++i)
        if (table[i].from == address) return &table[i];
    return nullptr;
}

void* RedirectFor(const void* address) {
    const Redirect* redirect = Find(address);
    return redirect ? redirect->to : nullptr;
}

bool IsSystemLibrary(HMODULE module) {
    return module == ::GetModuleHandleW(L"ntdll.dll") || module == ::GetModuleHandleW(L"kernel32.dll") ||
           module == ::GetModuleHandleW(L"kernelbase.dll");
}

void PatchModule(HMODULE module) {
    if (!module || module == RecorderModule()) return;
    const bool system = IsSystemLibrary(module);
    const auto base = reinterpret_cast<const BYTE*>(module);
    const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC)
        return;
    if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) return;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0 || imports.Size == 0) return;
    for (auto descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        if (descriptor->FirstThunk == 0) continue;
        for (auto entry = reinterpret_cast<ULONG_PTR*>(const_cast<BYTE*>(base) + descriptor->FirstThunk);
             *entry != 0; ++entry) {
            const Redirect* redirect = Find(reinterpret_cast<const void*>(*entry));
            if (redirect && (!system || redirect->inSystemLibraries)) WriteEntry(entry, redirect->to);
        }
    }
}

}  // namespace recorder
