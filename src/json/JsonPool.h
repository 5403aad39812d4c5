// Inside the JSON library only: the memory of the document nodes. A document
// read from text has a node per value and per member, and the system heap
// costs far more per block than the reader spends on one; nodes therefore
// come from 64 KB chunks of equal blocks. A chunk whose last node is released
// is kept for the next document until the next trim, which leaves at most 16
// empty chunks (1 MB) per block size: fresh pages cost a fault each, which
// is a large part of reading a big document, so a document read after
// another reuses the pages the first one faulted in.
#pragma once

#include <cstddef>
#include <memory>

namespace jsonpool {

// The block sizes: every node class fits one of them (checked where the
// classes are known); other sizes go to the system heap.
// They are the node sizes themselves: a read document is mostly members
// and values, and every byte of slack in their blocks is a page more to
// fault in and to give back.
constexpr std::size_t kSmallBlock = 64;
constexpr std::size_t kLargeBlock = 72;

void* Allocate(std::size_t size);
void Free(void* block, std::size_t size) noexcept;

// At unit finalisation: the spare chunks go back to the system and no more
// are kept, so a host that loads and unloads the library again and again
// carries nothing from one round to the next. A document still alive keeps
// its chunks until its last node is released. KeepSpareChunks undoes the
// "no more kept" part, for the unit's start.
void ReleaseSpareChunks() noexcept;
void KeepSpareChunks() noexcept;
// Once a run of reading is over: the spare chunks beyond 1 MB per block size
// go back to the system. Documents still alive keep theirs.
void TrimSpareChunks() noexcept;
// Chunks taken from the system and not yet returned, both sizes together.
int ChunksHeld() noexcept;

// For the lists inside nodes (members, items): a short list is a block of
// the node pool like the nodes themselves, a long one the heap's.
template <typename T>
struct ListAllocator {
    using value_type = T;
    ListAllocator() = default;
    template <typename U>
    ListAllocator(const ListAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) { return static_cast<T*>(Allocate(count * sizeof(T))); }
    void deallocate(T* list, std::size_t count) noexcept { Free(list, count * sizeof(T)); }
    template <typename U>
    bool operator==(const ListAllocator<U>&) const noexcept {
        return true;
    }
};

// The bytes of a document read from a stream. A large buffer released is
// kept, one at a time, for the next document until the next trim or
// release above, for the same reason as spare chunks: its pages are in
// already, and a big file read again would fault them all in anew.
struct TextBufferRelease {
    std::size_t capacity = 0;  // 0: a small buffer from the heap
    void operator()(unsigned char* bytes) const noexcept;
};
using TextBuffer = std::unique_ptr<unsigned char[], TextBufferRelease>;
// A buffer of at least size bytes, uninitialised.
TextBuffer TakeTextBuffer(std::size_t size);
// Whether a released buffer is kept now (for the tests).
bool HoldsSpareTextBuffer() noexcept;

}  // namespace jsonpool
