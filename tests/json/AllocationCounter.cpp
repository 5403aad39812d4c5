// The global operator new of the JSON tests, counting the calls of one
// thread while an AllocationCounter lives: the only way to see that a code
// path which must never allocate (a release inside a destructor) does not.
#include "AllocationCounter.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<DWORD> countedThread{0};
std::atomic<long> allocations{0};
}  // namespace

AllocationCounter::AllocationCounter() {
    allocations.store(0);
    countedThread.store(::GetCurrentThreadId());
}

AllocationCounter::~AllocationCounter() {
    countedThread.store(0);
}

long AllocationCounter::Count() const {
    return allocations.load();
}

void* operator new(std::size_t size) {
    if (countedThread.load(std::memory_order_relaxed) == ::GetCurrentThreadId()) ++allocations;
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
