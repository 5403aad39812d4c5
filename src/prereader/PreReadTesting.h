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
// lets the read go on, false skips it (a dry run): a pass's read then only
// opens the file as the read would open it, tells the pass's account
// whether that worked, and counts the file read when it did, and a call of
// PreReadImage reports the file read. nullptr: every file is read.
using ReadSeam = bool (*)(const std::string& fileName);
void SetReadSeam(ReadSeam seam);
// True when the read of fileName goes on.
bool ReadGoesOn(const std::string& fileName);
// True while a read seam is installed: a pass then reads nothing ahead of
// its turn, so that the seam hears of each file once, in the list's order.
bool ReadSeamInstalled();

// true (a dry run): the deletion of an empty list file goes as far as
// marking the file for deletion, and takes the mark back, so that what the
// pass would meet is known and the file stays. false: files are deleted.
void SetDeletionsOnlyTried(bool onlyTried);
bool DeletionsOnlyTried();

// Whether a list may be interpreted on a thread ahead of its reads (the
// default); false: always on the reading thread, as with the debug log on.
void SetListLookAhead(bool allowed);

// Whether a pass may read files ahead of their turn on helper threads
// while its reads come quickly (the default); false: one read at a time.
void SetReadAhead(bool allowed);

// Called after the low I/O priority hint was asked for on a handle a
// background pass reads through, with the system's answer. nullptr: none.
using IoHintObserver = void (*)(void* file, bool set, unsigned long error);
void SetIoHintObserver(IoHintObserver observer);

// The memory budget of every pass (and list) that starts from now on, in
// bytes, instead of the physical memory available; 0: the real figure.
void SetReadBudget(std::uint64_t bytes);

}  // namespace prereader_testing
