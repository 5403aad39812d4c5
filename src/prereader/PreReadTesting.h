// A seam for tests of the read-through path: the chunk sizes asked for and
// the bytes each read returned cannot be seen from outside the call.
#pragma once

#include <cstdint>

namespace prereader_testing {

// Called after every ReadFile of the read-through path with the bytes asked
// for and the bytes returned (0 also when the read failed). nullptr: none.
using ReadObserver = void (*)(std::uint32_t requested, std::uint32_t returned);
void SetReadObserver(ReadObserver observer);

}  // namespace prereader_testing
