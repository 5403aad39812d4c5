// Replaces the global operator new and delete with counting forms over the
// C runtime's heap. _msize gives the true block size on both sides, so the
// count stays exact whichever form of delete the caller uses.
#include "HeapCounter.h"

#include <malloc.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Keeps one running total of the bytes obtained through operator new and separately measures
// committed private memory. The allocation operators all end in CountedAllocate and the release
// operators in CountedFree, which add and subtract the block's size on the shared counter. Relaxed
// ordering is enough, since the counter guards no other data.
std::atomic<std::int64_t> liveBytes{0};

void* CountedAllocate(std::size_t size) noexcept {
    // malloc may return null for a size of zero, which would look like a failure, so at least one
    // byte is requested.
    void* block = std::malloc(size ? size : 1);
    if (block) liveBytes.fetch_add(static_cast<std::int64_t>(_msize(block)), std::memory_order_relaxed);
    return block;
}

void CountedFree(void* block) noexcept {
    if (!block) return;
    // The size must be read before the block is freed; afterwards the pointer may no longer be
    // passed to _msize.
    liveBytes.fetch_sub(static_cast<std::int64_t>(_msize(block)), std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    void* block = CountedAllocate(size);
    if (!block) throw std::bad_alloc();
    return block;
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAllocate(size);
}
void operator delete(void* block) noexcept {
    CountedFree(block);
}
void operator delete[](void* block) noexcept {
    CountedFree(block);
}
void operator delete(void* block, std::size_t) noexcept {
    CountedFree(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    CountedFree(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    CountedFree(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    CountedFree(block);
}

namespace jsonfuzz {

std::int64_t LiveHeapBytes() {
    return liveBytes.load(std::memory_order_relaxed);
}

std::int64_t CommittedPrivateBytes() {
    std::int64_t total = 0;
    MEMORY_BASIC_INFORMATION region{};
    const char* address = nullptr;
    // VirtualQuery returns 0 for an address above the user range, which ends the walk.
    while (::VirtualQuery(address, &region, sizeof(region)) == sizeof(region)) {
        // Leaves out reserved pages, mapped files and program images.
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += static_cast<std::int64_t>(region.RegionSize);
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        // Ends the walk if the next address fails to advance, as when it wraps at the top of the
        // address space.
        if (next <= address) break;
        address = next;
    }
    return total;
}

}  // namespace jsonfuzz
