// The files a pass has read, by what the file system knows them by rather
// than by name: one file reached by several spellings, short names or links
// is read, and counted against the pass's memory budget, once. Internal to
// the pre-reader; a pass holds the set in its PassShare (PassShare.h).
//
// A file is known by its 64-bit index together with its creation and
// last-write times, both read from the open handle. The index alone is
// unique only within a volume, and the volume's serial number, the usual
// second half, costs more than the read of a small cached file under Wine
// and on network redirectors (GetFileInformationByHandle asks the volume
// each time), where the index and the times are one cheap query each (each
// further query per file costs a warm pass about 2 % here: the size, a third
// key, is left out). Two distinct files that share an index on different
// volumes would also have to share both times to the 100 ns to be taken for
// one: a copy keeps its last-write time, but gets a creation time of its
// own, and copies on two volumes do not share an index.
#pragma once

#include <windows.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <set>

namespace prereader {

// What the file system tells one open file apart by (see above).
struct FileIdentity {
    std::uint64_t index = 0;
    std::int64_t created = 0;
    std::int64_t written = 0;

    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of an open file, or none when the system cannot give it.
std::optional<FileIdentity> IdentityOf(HANDLE file);

class FilesRead {
public:
    // True when file (an open handle) is not one of the set, which it then
    // joins; false when it is. A file whose identity the system cannot give
    // counts as new each time.
    bool AddFirstTime(HANDLE file);
    // The same for a file whose identity was asked before (none: the
    // system could not give it).
    bool AddFirstTime(const std::optional<FileIdentity>& identity);

private:
    std::set<FileIdentity> identities_;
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
    // The same for a file read ahead of its turn, by the identity its
    // read found.
    bool Admit(const std::optional<FileIdentity>& identity) {
        if (!filesRead || filesRead->AddFirstTime(identity)) return true;
        readBefore = true;
        return false;
    }
};

}  // namespace prereader
