#include "rtl/RuntimeThreadState.h"

void ReleaseRuntimeStateOfThisThread(HINSTANCE library) {
    const auto* base = reinterpret_cast<const BYTE*>(library);
    const auto* dosHeader = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* ntHeaders = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dosHeader->e_lfanew);
    const IMAGE_DATA_DIRECTORY& tlsEntry = ntHeaders->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
    if (tlsEntry.VirtualAddress == 0) return;
    const auto* tlsDirectory = reinterpret_cast<const IMAGE_TLS_DIRECTORY*>(base + tlsEntry.VirtualAddress);
    // The callback table holds addresses (already relocated), ending with null.
    auto* const* callback = reinterpret_cast<PIMAGE_TLS_CALLBACK const*>(tlsDirectory->AddressOfCallBacks);
    for (; callback && *callback; ++callback) (*callback)(library, DLL_THREAD_DETACH, nullptr);
}
