// The folder walk behind DirFileToList, as entries rather than text: the
// list interpretation needs each entry's path, size and kind, and would only
// have to take "path=size" lines apart again. Internal to the pre-reader.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace prereader {

// One entry of a folder tree as the walk met it. A folder entry of a list
// names the subfolders too, and a folder cannot be read as a file, so the
// interpretation passes them over without asking the system to open each
// one, which under a deep tree costs more than the listing.
struct FolderEntry {
    std::string path;  // full, or the bare name (FolderWalkOptions::fullPaths)
    std::uint64_t size = 0;  // 0 for a folder
    bool isFolder = false;
};

// What DirFileToList's arguments choose, with the defaults of a folder entry
// of a prefetch list: every entry, every level, full paths, no depth limit.
struct FolderWalkOptions {
    std::string mask = "*.*";  // * and ?, ASCII letters without regard to case
    bool lastLevelOnly = false;  // only the level at which depth reaches 1
    bool fullPaths = true;
    int depth = -1;  // 1: this folder alone; negative: no limit
};

// Hands each listed entry of folder to take, in DirFileToList's order and
// under its rules (see DarirAraDadadu.h). An entry may be moved from.
using FolderEntrySink = std::function<void(FolderEntry& entry)>;
void ListFolderTree(const std::string& folder, const FolderWalkOptions& options, const FolderEntrySink& take);

}  // namespace prereader
