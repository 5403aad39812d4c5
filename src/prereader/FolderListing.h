// The folder listing behind DirFileToList, with what the list interpretation
// needs beside the lines. Internal to the pre-reader.
#pragma once

#include <string>
#include <vector>

#include "rtl/StringList.h"

namespace prereader {

// DirFileToList, also noting for every line it appends to list whether the
// entry was a folder (when folderLines is not null): a folder entry of a
// list names the subfolders too, and a folder cannot be read as a file, so
// the interpretation passes their lines over without asking the system to
// open each one, which under a deep tree costs more than the listing.
void ListFolderTree(const std::string& folder, TStringList& list, std::vector<bool>* folderLines,
                    const std::string& mask, bool lastLevelOnly, bool fullPaths, int depth);

}  // namespace prereader
