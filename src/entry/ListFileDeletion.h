// Removing a product's list file that holds nothing. The file is judged and
// deleted through one handle that keeps writers and deleters out, so that a
// list that an updater fills between our read and the deletion (by moving
// a finished file over the empty one) is seen filled and kept: what was
// checked is what goes.
#pragma once

#include <string>

namespace list_files {

// Deletes fileName when all of this holds, and keeps it otherwise: it lies
// directly in prefetchFolder (the product's "QXPrefetch\" folder, with its
// trailing backslash), its name ends with .spf or .pf, neither it nor that
// folder is a link; and, on the handle: it is a regular file with one name
// that holds no byte or only NUL bytes. A file that cannot be opened so, and
// a system without deletion through a handle (before Vista), keep it. A dry
// run of a pass (the pre-reader's deletion seam) is told of the file and
// keeps it.
void DeleteIfEmpty(const std::string& fileName, const std::string& prefetchFolder);

}  // namespace list_files
