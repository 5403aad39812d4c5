// A pointer of each thread's own, on the system's thread-local slots.
//
// The language's thread_local would do the same, but in a library that is
// loaded and unloaded many times in one host the static runtime's
// emulation of it keeps kernel objects that are never freed. A slot taken
// here is given back when the object goes, which for a namespace-scope
// object is when the library is unloaded.
#pragma once

#include <windows.h>

template <typename T>
class ThreadLocalPointer {
public:
    ThreadLocalPointer() : index_(::TlsAlloc()) {}
    ~ThreadLocalPointer() {
        if (index_ != TLS_OUT_OF_INDEXES) ::TlsFree(index_);
    }
    ThreadLocalPointer(const ThreadLocalPointer&) = delete;
    ThreadLocalPointer& operator=(const ThreadLocalPointer&) = delete;

    // Null on a thread that never set it, and when the system had no slot.
    T* Get() const {
        return index_ == TLS_OUT_OF_INDEXES ? nullptr : static_cast<T*>(::TlsGetValue(index_));
    }
    // False when the system had no slot to give.
    bool Set(T* value) {
        return index_ != TLS_OUT_OF_INDEXES && ::TlsSetValue(index_, const_cast<void*>(static_cast<const void*>(value)));
    }

private:
    DWORD index_;
};
