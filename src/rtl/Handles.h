// Scoped owners for the Windows handles and resources the library uses, so
// that every early return and every exception releases them without clean-up
// code at the call site.
#pragma once

#include <windows.h>

#include <cstddef>
#include <utility>

template <typename Traits>
class UniqueResource {
public:
    using Value = typename Traits::Value;

    UniqueResource() = default;
    explicit UniqueResource(Value value) : value_(value) {}
    ~UniqueResource() { Reset(); }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.Release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    Value Get() const { return value_; }
    bool Valid() const { return value_ != Traits::Invalid(); }
    explicit operator bool() const { return Valid(); }
    Value Release() { return std::exchange(value_, Traits::Invalid()); }
    void Reset(Value value = Traits::Invalid()) {
        Value old = std::exchange(value_, value);
        if (old != Traits::Invalid()) Traits::Close(old);
    }

private:
    Value value_ = Traits::Invalid();
};

struct FileHandleTraits {  // CreateFile: INVALID_HANDLE_VALUE when it failed
    using Value = HANDLE;
    static Value Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(Value h) { ::CloseHandle(h); }
};
struct KernelHandleTraits {  // CreateEvent, CreateThread: NULL when it failed
    using Value = HANDLE;
    static Value Invalid() { return nullptr; }
    static void Close(Value h) { ::CloseHandle(h); }
};
struct FindHandleTraits {
    using Value = HANDLE;
    static Value Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(Value h) { ::FindClose(h); }
};
struct LocalMemoryTraits {  // buffers the system allocates for us (FormatMessage)
    using Value = HLOCAL;
    static Value Invalid() { return nullptr; }
    static void Close(Value h) { ::LocalFree(h); }
};
struct ModuleTraits {
    using Value = HMODULE;
    static Value Invalid() { return nullptr; }
    static void Close(Value h) { ::FreeLibrary(h); }
};

struct MappedViewTraits {  // MapViewOfFile: NULL when it failed
    using Value = const void*;
    static Value Invalid() { return nullptr; }
    static void Close(Value view) { ::UnmapViewOfFile(view); }
};
struct VectoredHandlerTraits {  // AddVectoredExceptionHandler: NULL when it failed
    using Value = PVOID;
    static Value Invalid() { return nullptr; }
    static void Close(Value handler) { ::RemoveVectoredExceptionHandler(handler); }
};

using UniqueFileHandle = UniqueResource<FileHandleTraits>;
using UniqueKernelHandle = UniqueResource<KernelHandleTraits>;
using UniqueEventHandle = UniqueResource<KernelHandleTraits>;
using UniqueFindHandle = UniqueResource<FindHandleTraits>;
using UniqueModule = UniqueResource<ModuleTraits>;
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;
using UniqueMappedView = UniqueResource<MappedViewTraits>;
using UniqueVectoredHandler = UniqueResource<VectoredHandlerTraits>;

// A committed read/write VirtualAlloc region, released with VirtualFree.
class VirtualBuffer {
public:
    VirtualBuffer() = default;
    // Reserves and commits size bytes; Valid() is false when the system refuses.
    explicit VirtualBuffer(std::size_t size)
        : data_(::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)),
          size_(data_ ? size : 0) {}
    ~VirtualBuffer() { Reset(); }
    VirtualBuffer(const VirtualBuffer&) = delete;
    VirtualBuffer& operator=(const VirtualBuffer&) = delete;
    VirtualBuffer(VirtualBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    VirtualBuffer& operator=(VirtualBuffer&& other) noexcept {
        if (this != &other) {
            Reset();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    bool Valid() const { return data_ != nullptr; }
    void Reset() {
        if (data_) ::VirtualFree(data_, 0, MEM_RELEASE);
        data_ = nullptr;
        size_ = 0;
    }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// A Win32 critical section and its scoped lock.
class CriticalSection {
public:
    CriticalSection() { ::InitializeCriticalSection(&section_); }
    ~CriticalSection() { ::DeleteCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void Enter() { ::EnterCriticalSection(&section_); }
    void Leave() { ::LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& section) : section_(section) { section_.Enter(); }
    ~CriticalSectionLock() { section_.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& section_;
};

// A kernel mutex and its scoped lock, for a lock that must survive its
// owner being ended by TerminateThread: the next waiter is told the mutex was
// abandoned and takes it, where a critical section would stay held for good.
class KernelMutex {
public:
    KernelMutex() : mutex_(::CreateMutexA(nullptr, FALSE, nullptr)) {}
    bool Valid() const { return mutex_.Valid(); }
    // True when the calling thread now holds the mutex.
    bool Enter() {
        const DWORD result = ::WaitForSingleObject(mutex_.Get(), INFINITE);
        return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    }
    void Leave() { ::ReleaseMutex(mutex_.Get()); }

private:
    UniqueKernelHandle mutex_;
};

class KernelMutexLock {
public:
    explicit KernelMutexLock(KernelMutex& mutex) : mutex_(mutex), held_(mutex.Enter()) {}
    ~KernelMutexLock() {
        if (held_) mutex_.Leave();
    }
    KernelMutexLock(const KernelMutexLock&) = delete;
    KernelMutexLock& operator=(const KernelMutexLock&) = delete;
    bool Held() const { return held_; }

private:
    KernelMutex& mutex_;
    bool held_;
};

// Runs a function when the scope ends, on every path.
template <typename Function>
class ScopeExit {
public:
    explicit ScopeExit(Function function) : function_(std::move(function)) {}
    ~ScopeExit() {
        if (active_) function_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    void Dismiss() { active_ = false; }

private:
    Function function_;
    bool active_ = true;
};
