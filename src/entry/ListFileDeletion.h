// Removing a product's list file that holds nothing. The file is judged and
// deleted through one handle that keeps writers and deleters out, so that a
// list that an updater fills between our read and the deletion (by moving
// a finished file over the empty one) is seen filled and kept: what was
// checked is what goes. The prefetch folder is held open meanwhile, and the
// file's handle is checked to lie directly in it, so that a folder swapped
// for a link between the check and the open cannot send the deletion into
// another folder.
#pragma once

#include <string>

#include "prereader/PassAccount.h"

namespace list_files {

// What DeleteIfEmpty did, and the system's error where it refused.
struct DeletionOutcome {
    pass_account::EmptyListVerdict verdict = pass_account::evNotOwn;
    unsigned long error = 0;
};

// Deletes fileName when all of this holds, and keeps it otherwise: it lies
// directly in prefetchFolder (the product's "QXPrefetch\" folder, with its
// trailing backslash), its name ends with .spf or .pf; the folder, held
// open without delete sharing for the whole decision, is a plain folder and
// is the folder of that name; and, on the file's handle: it lies directly
// in that folder, is a regular file with one name that holds no byte or
// only NUL bytes, and the system lets it be marked for deletion. A system
// without deletion through a handle (before Vista) keeps it. Under a dry
// run of a pass (prereader_testing::SetDeletionsOnlyTried) the mark is
// withdrawn before the handle closes: the outcome is what a pass would
// meet, and the file stays.
DeletionOutcome DeleteIfEmpty(const std::string& fileName, const std::string& prefetchFolder);

}  // namespace list_files

namespace list_files_testing {

// Called with the file's path after the folder has been checked and before
// the file is opened: the moment a swap of the folder pays most. nullptr:
// none.
using BeforeFileOpen = void (*)(const std::string& fileName);
void SetBeforeFileOpen(BeforeFileOpen hook);

// true: as on systems before Vista, without GetFinalPathNameByHandleW and
// SetFileInformationByHandle: handles are placed and files marked through
// ntdll.
void SetVistaCallsIgnored(bool ignored);

}  // namespace list_files_testing
