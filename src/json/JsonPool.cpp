// The node pool's chunks of equal blocks and the one kept text buffer, each
// behind its own spin lock; why they are kept is said in JsonPool.h.
#include "json/JsonPool.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "rtl/SpinLock.h"

namespace jsonpool {
namespace {

constexpr std::size_t kChunkSize =
    64 * 1024;  // the system's allocation granularity, so chunks are aligned to it
// Between trims every chunk that empties stays for the next document: a
// caller that reads one document after another (or the same one again)
// then finds its pages already faulted in, and the memory kept is never more
// than the largest set of documents alive at once since the last trim. A
// trim leaves at most 1 MB per block size: enough for the keeper list and a
// product record, little for a host to carry when idle.
constexpr int kSpareChunks = 16;

struct FreeBlock {
    FreeBlock* next;
};

struct Chunk {
    Chunk* previous;
    Chunk* next;
    FreeBlock* free;  // released blocks of this chunk
    int live;         // blocks handed out
    int used;         // blocks ever handed out (the rest lie unused at the end)
};

// Equal blocks of one size. Chunks with room form a list; a full chunk leaves
// it and comes back when one of its blocks is released.
class BlockPool {
public:
    explicit constexpr BlockPool(std::size_t blockSize) : blockSize_(blockSize) {}

    void* Allocate() {
        SpinLock::Hold hold(lock_);
        Chunk* chunk = withRoom_;
        if (!chunk) {
            if (spare_) {
                chunk = TakeSpare();
            } else {
                chunk = NewChunk();
                if (!chunk) throw std::bad_alloc();
                ++chunksHeld_;
            }
            Link(chunk);
        }
        void* block;
        if (chunk->free) {
            block = chunk->free;
            chunk->free = chunk->free->next;
        } else {
            block = reinterpret_cast<char*>(chunk) + FirstOffset() +
                    static_cast<std::size_t>(chunk->used++) * blockSize_;
        }
        if (++chunk->live == Capacity()) Unlink(chunk);
        return block;
    }

    void Free(void* block) noexcept {
        SpinLock::Hold hold(lock_);
        auto* chunk = reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(kChunkSize - 1));
        auto* freed = static_cast<FreeBlock*>(block);
        freed->next = chunk->free;
        chunk->free = freed;
        if (chunk->live-- == Capacity()) Link(chunk);
        if (chunk->live > 0) return;
        Unlink(chunk);
        if (!keepSpares_) {
            ::VirtualFree(chunk, 0, MEM_RELEASE);
            --chunksHeld_;
        } else {
            *chunk = Chunk{};
            chunk->next = spare_;
            spare_ = chunk;
            ++spareCount_;
        }
    }

    // Returns the spare chunks to the system and keeps none from now on:
    // chunks still holding nodes stay with their documents and go back when
    // their last node is released.
    void ReleaseSpares() noexcept {
        SpinLock::Hold hold(lock_);
        keepSpares_ = false;
        while (spare_) {
            ::VirtualFree(TakeSpare(), 0, MEM_RELEASE);
            --chunksHeld_;
        }
    }

    // Returns the spare chunks beyond kSpareChunks to the system.
    void TrimSpares() noexcept {
        SpinLock::Hold hold(lock_);
        while (spareCount_ > kSpareChunks) {
            ::VirtualFree(TakeSpare(), 0, MEM_RELEASE);
            --chunksHeld_;
        }
    }

    void KeepSpares() noexcept {
        SpinLock::Hold hold(lock_);
        keepSpares_ = true;
    }

    int ChunksHeld() noexcept {
        SpinLock::Hold hold(lock_);
        return chunksHeld_;
    }

private:
    Chunk* TakeSpare() {
        Chunk* chunk = spare_;
        spare_ = chunk->next;
        chunk->next = nullptr;
        --spareCount_;
        return chunk;
    }

    std::size_t FirstOffset() const { return (sizeof(Chunk) + 15) & ~std::size_t(15); }
    int Capacity() const { return static_cast<int>((kChunkSize - FirstOffset()) / blockSize_); }

    static Chunk* NewChunk() {
        void* memory = ::VirtualAlloc(nullptr, kChunkSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (memory && (reinterpret_cast<std::uintptr_t>(memory) & (kChunkSize - 1)) != 0) {
            ::VirtualFree(memory, 0, MEM_RELEASE);  // never seen: the granularity is 64 KB
            return nullptr;
        }
        return static_cast<Chunk*>(memory);  // committed memory is zero: an empty chunk
    }

    void Link(Chunk* chunk) {
        chunk->previous = nullptr;
        chunk->next = withRoom_;
        if (withRoom_) withRoom_->previous = chunk;
        withRoom_ = chunk;
    }

    void Unlink(Chunk* chunk) {
        if (chunk->previous)
            chunk->previous->next = chunk->next;
        else if (withRoom_ == chunk)
            withRoom_ = chunk->next;
        if (chunk->next) chunk->next->previous = chunk->previous;
        chunk->previous = chunk->next = nullptr;
    }

    const std::size_t blockSize_;
    Chunk* withRoom_ = nullptr;
    Chunk* spare_ = nullptr;  // empty chunks kept for the next document
    int spareCount_ = 0;
    int chunksHeld_ = 0;  // taken from the system and not yet returned
    bool keepSpares_ = true;
    SpinLock lock_;
};

// Buffers from this size on come from the system and one is kept when
// released; smaller ones are the heap's.
constexpr std::size_t kKeptBufferMinimum = 256 * 1024;

class TextBufferKeeper {
public:
    unsigned char* Take(std::size_t size, std::size_t& capacity) {
        {
            SpinLock::Hold hold(lock_);
            if (spare_ && spareCapacity_ >= size) {
                capacity = spareCapacity_;
                spareCapacity_ = 0;
                return std::exchange(spare_, nullptr);
            }
        }
        capacity = (size + kChunkSize - 1) & ~(kChunkSize - 1);
        void* memory = ::VirtualAlloc(nullptr, capacity, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (!memory) throw std::bad_alloc();
        return static_cast<unsigned char*>(memory);
    }

    void GiveBack(unsigned char* bytes, std::size_t capacity) noexcept {
        {
            SpinLock::Hold hold(lock_);
            if (keep_ && capacity > spareCapacity_) {
                std::swap(bytes, spare_);  // the larger one stays
                std::swap(capacity, spareCapacity_);
            }
        }
        if (bytes) ::VirtualFree(bytes, 0, MEM_RELEASE);
    }

    void Release(bool keepFromNow) noexcept {
        unsigned char* bytes;
        {
            SpinLock::Hold hold(lock_);
            bytes = std::exchange(spare_, nullptr);
            spareCapacity_ = 0;
            keep_ = keepFromNow;
        }
        if (bytes) ::VirtualFree(bytes, 0, MEM_RELEASE);
    }

    void Keep() noexcept {
        SpinLock::Hold hold(lock_);
        keep_ = true;
    }

    bool HoldsSpare() noexcept {
        SpinLock::Hold hold(lock_);
        return spare_ != nullptr;
    }

private:
    unsigned char* spare_ = nullptr;
    std::size_t spareCapacity_ = 0;
    bool keep_ = true;
    SpinLock lock_;
};

constinit TextBufferKeeper textBuffers;

// Two sizes cover the node classes (members and arrays; values and objects).
constinit BlockPool smallPool(kSmallBlock);
constinit BlockPool largePool(kLargeBlock);

}  // namespace

void* Allocate(std::size_t size) {
    if (size <= kSmallBlock) return smallPool.Allocate();
    if (size <= kLargeBlock) return largePool.Allocate();
    return ::operator new(size);
}

void ReleaseSpareChunks() noexcept {
    smallPool.ReleaseSpares();
    largePool.ReleaseSpares();
    textBuffers.Release(false);
}

void TrimSpareChunks() noexcept {
    smallPool.TrimSpares();
    largePool.TrimSpares();
    textBuffers.Release(true);
}

void KeepSpareChunks() noexcept {
    smallPool.KeepSpares();
    largePool.KeepSpares();
    textBuffers.Keep();
}

TextBuffer TakeTextBuffer(std::size_t size) {
    if (size < kKeptBufferMinimum) return TextBuffer(new unsigned char[size]);
    std::size_t capacity = 0;
    unsigned char* bytes = textBuffers.Take(size, capacity);
    return TextBuffer(bytes, TextBufferRelease{capacity});
}

void TextBufferRelease::operator()(unsigned char* bytes) const noexcept {
    if (capacity == 0)
        delete[] bytes;
    else
        textBuffers.GiveBack(bytes, capacity);
}

bool HoldsSpareTextBuffer() noexcept {
    return textBuffers.HoldsSpare();
}

int ChunksHeld() noexcept {
    return smallPool.ChunksHeld() + largePool.ChunksHeld();
}

void Free(void* block, std::size_t size) noexcept {
    if (!block) return;
    if (size <= kSmallBlock)
        smallPool.Free(block);
    else if (size <= kLargeBlock)
        largePool.Free(block);
    else
        ::operator delete(block);
}

}  // namespace jsonpool
