// Seams for tests: the chunk sizes that the read-through path asks for and
// the bytes each read returned cannot be seen from outside the call, no
// real folder makes a listing fail, and no test machine has so little free
// memory that a pass would reach its budget.
#pragma once

#include <cstdint>
#include <string>

namespace prereader_testing {

// Called after every ReadFile of the read-through path with the bytes asked
// for and the bytes returned (0 also when the read failed). nullptr: none.
using ReadObserver = void (*)(std::uint32_t requested, std::uint32_t returned);
void SetReadObserver(ReadObserver observer);

// Called with the folder at the start of every DirFileToList; an exception
// it raises leaves DirFileToList. nullptr: none.
using ListingObserver = void (*)(const std::string& folder);
void SetListingObserver(ListingObserver observer);

// The memory budget of every pass (and list) that starts from now on, in
// bytes, instead of the physical memory available; 0: the real figure.
void SetReadBudget(std::uint64_t bytes);

}  // namespace prereader_testing
