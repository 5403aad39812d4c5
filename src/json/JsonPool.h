// Inside the JSON library only: the memory of the document nodes. A document
// read from text has a node per value and per member, and the system heap
// costs far more per block than the reader spends on one; nodes therefore
// come from 64 KB chunks of equal blocks, and a chunk goes back to the system
// when its last node is released (up to 16 empty chunks per size are kept
// for the next document).
#pragma once

#include <cstddef>

namespace jsonpool {

// The block sizes: every node class fits one of them (checked where the
// classes are known); other sizes go to the system heap.
constexpr std::size_t kSmallBlock = 80;
constexpr std::size_t kLargeBlock = 128;

void* Allocate(std::size_t size);
void Free(void* block, std::size_t size) noexcept;

}  // namespace jsonpool
