// Seams for tests and for a dry run of a pass: the chunk sizes that the
// read-through path asks for and the bytes each read returned cannot be seen
// from outside the call, no real folder makes a listing fail, no test
// machine has so little free memory that a pass would reach its budget, and
// a dry run must neither read a file nor delete an empty list file.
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

// Called with every file that PreReadImage is about to read or map; true
// lets the read go on, false skips it and the call reports the file read
// (a dry run). nullptr: every file is read.
using ReadSeam = bool (*)(const std::string& fileName);
void SetReadSeam(ReadSeam seam);
// True when the read of fileName goes on.
bool ReadGoesOn(const std::string& fileName);

// Called instead of deleting an empty list file. nullptr: the file is deleted.
using DeletionSeam = void (*)(const std::string& fileName);
void SetDeletionSeam(DeletionSeam seam);
// True when the seam took the deletion of fileName over.
bool DeletionReplaced(const std::string& fileName);

// Whether a list may be interpreted on a thread ahead of its reads (the
// default); false: always on the reading thread, as with the debug log on.
void SetListLookAhead(bool allowed);

// The memory budget of every pass (and list) that starts from now on, in
// bytes, instead of the physical memory available; 0: the real figure.
void SetReadBudget(std::uint64_t bytes);

}  // namespace prereader_testing
