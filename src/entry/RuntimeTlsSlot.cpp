// The thread-local slot of the statically linked runtime's thread layer,
// given back when the library is unloaded.
//
// The layer takes one slot of the process (TlsAlloc) the first time it is
// used after a load, which is the registration of the library's unwind
// tables by the runtime's start-up code, and never frees it. A process has
// about a thousand slots, so a host that loads and frees the library that
// often would find none left. The library's link routes that registration
// and its undoing through the two functions below (--wrap): the slot that
// the registration took is noted, and freed once the tables are withdrawn,
// the runtime's last act at unload, when no thread of the library is left
// to use it (each ran its own clean-up as it ended; the unloading thread's
// record was handed back by ReleaseRuntimeStateOfThisThread).
//
// A slot is noted only when it is certain: the lowest free slot before the
// call is taken after it and holds a value on this thread, which only code
// on this thread can have set. Otherwise nothing is noted and nothing freed.
#include <windows.h>

extern "C" {
void __real___register_frame_info(const void* tables, void* object);
void* __real___deregister_frame_info(const void* tables);
}

namespace {

DWORD runtimeSlot = TLS_OUT_OF_INDEXES;

// The slot TlsAlloc would give now (given back at once).
DWORD LowestFreeSlot() {
    const DWORD slot = ::TlsAlloc();
    if (slot != TLS_OUT_OF_INDEXES) ::TlsFree(slot);
    return slot;
}

}  // namespace

extern "C" void __wrap___register_frame_info(const void* tables, void* object) {
    const DWORD freeBefore = LowestFreeSlot();
    __real___register_frame_info(tables, object);
    if (freeBefore == TLS_OUT_OF_INDEXES || runtimeSlot != TLS_OUT_OF_INDEXES) return;
    if (LowestFreeSlot() != freeBefore && ::TlsGetValue(freeBefore) != nullptr) runtimeSlot = freeBefore;
}

extern "C" void* __wrap___deregister_frame_info(const void* tables) {
    void* object = __real___deregister_frame_info(tables);
    if (runtimeSlot != TLS_OUT_OF_INDEXES) {
        ::TlsFree(runtimeSlot);
        runtimeSlot = TLS_OUT_OF_INDEXES;
    }
    return object;
}
