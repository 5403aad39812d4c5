// What the statically linked runtime's thread layer takes at each load of the
// library and never gives back, given back when the library is unloaded: a
// thread-local slot of the process and the lock of its thread-local keys.
//
// The layer takes one slot of the process (TlsAlloc) the first time it is
// used after a load, which is the registration of the library's unwind
// tables by the runtime's start-up code, and never frees it. A process has
// about a thousand slots, so a host that loads and frees the library that
// often would find none left. The library's link routes that registration
// and its undoing through the two functions below (--wrap): the slot that
// the registration took is noted, and freed once the tables are withdrawn,
// the runtime's last act at unload, when no thread of the library is left
// to use it (each gave back its own record as it ended, see
// rtl/RuntimeThreadState.h; the unloading thread's record was handed back
// by ReleaseRuntimeStateOfThisThread).
//
// A slot is noted only when it is certain: the lowest free slot before the
// call is taken after it and holds a value on this thread, which only code
// on this thread can have set. Otherwise nothing is noted and nothing freed.
//
// The first key the layer creates after a load (the runtime's thread-local
// variables make one at the library's first C++ exception) sets up the
// read-write lock that guards its keys, with a condition variable of two
// semaphores, and nothing ever destroys it: two handles a load for a host
// whose rounds raise an error. Key creation is routed through this file as
// well, so that the lock it takes is noted, and GiveBackRuntimeKeyLock
// destroys it when the library is freed.
#include "entry/RuntimeThreadLayer.h"

#include <pthread.h>
#include <windows.h>

#include <atomic>

extern "C" {
void __real___register_frame_info(const void* tables, void* object);
void* __real___deregister_frame_info(const void* tables);
int __real_pthread_key_create(pthread_key_t* key, void (*destructor)(void*));
int __real_pthread_rwlock_wrlock(pthread_rwlock_t* lock);
}

namespace {

DWORD runtimeSlot = TLS_OUT_OF_INDEXES;

// The thread inside pthread_key_create, while it is there: the lock it
// takes for writing is the key lock. Two threads creating keys at once take
// the same lock, so whichever notes it notes the right one.
std::atomic<DWORD> keyCreatingThread{0};
std::atomic<pthread_rwlock_t*> keyLock{nullptr};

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

void GiveBackRuntimeKeyLock() {
    if (pthread_rwlock_t* lock = keyLock.exchange(nullptr)) pthread_rwlock_destroy(lock);
}

extern "C" int __wrap_pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    keyCreatingThread = ::GetCurrentThreadId();
    const int result = __real_pthread_key_create(key, destructor);
    keyCreatingThread = 0;
    return result;
}

extern "C" int __wrap_pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    if (keyCreatingThread.load() == ::GetCurrentThreadId()) {
        pthread_rwlock_t* none = nullptr;
        keyLock.compare_exchange_strong(none, lock);
    }
    return __real_pthread_rwlock_wrlock(lock);
}
