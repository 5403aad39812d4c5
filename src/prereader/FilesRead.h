// The files a pass has read, by what the file system knows them by (the
// volume's serial number and the file's index on it), not by name: one file
// reached by several spellings, short names or links is read, and counted
// against the pass's memory budget, once. Internal to the pre-reader; a pass
// holds the set in its PassShare (PassShare.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <set>
#include <utility>

namespace prereader {

class FilesRead {
public:
    // True when file (an open handle) is not one of the set, which it then
    // joins; false when it is. A file whose identity the system cannot give
    // counts as new each time.
    bool AddFirstTime(HANDLE file);

private:
    // The volume's serial number, and the 64-bit file index.
    std::set<std::pair<std::uint32_t, std::uint64_t>> identities_;
};

// What a pass holds the read of one file to, and what it learns from it.
struct ReadBounds {
    // Bytes to read at most: what is left of the budget. Reading ends once
    // the bytes read reach it.
    std::uint64_t maxBytes = UINT64_MAX;
    // The files read before in this pass (null: none kept); a file among
    // them is neither read nor counted again.
    FilesRead* filesRead = nullptr;
    // Out: the file was one of filesRead, and was not read.
    bool readBefore = false;
    // Out: the bytes the read-through path read.
    std::uint64_t bytesRead = 0;

    // On the open file: false when it was read before (readBefore set).
    bool Admit(HANDLE file) {
        if (!filesRead || filesRead->AddFirstTime(file)) return true;
        readBefore = true;
        return false;
    }
};

}  // namespace prereader
