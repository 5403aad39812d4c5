// The bytes this process holds through operator new, counted by the
// program's own replacement of the global allocation functions, and the
// private memory it has committed: the two figures that show memory kept
// after a document has been released.
#pragma once

#include <cstdint>

namespace jsonfuzz {

std::int64_t LiveHeapBytes();
// Committed private pages (heap, the node pools, stacks), from a walk of the
// address space; slower, once per batch.
std::int64_t CommittedPrivateBytes();

}  // namespace jsonfuzz
