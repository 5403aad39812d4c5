// What the lists of one prefetch pass share on its thread: the memory
// budget and the files read so far, each drive's type (under Wine the query
// costs about half a millisecond, once per list before) and the read buffer
// (a fresh 1 MiB region per list before), a background pass's pace
// (PassPace.h), and the helpers that read ahead (ReadAhead.h). A list read
// outside a pass has a share of its own. Internal to the pre-reader; a pass sets its share up with
// PreReadPassScope (DarirAraDadadu.h).
#pragma once

#include <memory>
#include <optional>

#include "prereader/FilesRead.h"
#include "prereader/PassPace.h"
#include "prereader/ReadAhead.h"
#include "prereader/ReadBudget.h"
#include "prereader/ReadBuffer.h"
#include "rtl/FileSystem.h"

namespace prereader {

struct PassShare {
    ReadBudget budget;
    FilesRead filesRead;
    LocalFixedDriveTest isLocalFixedDrive;
    ReadBuffer buffer;
    // A background pass's pace; none for a pass someone waits for.
    std::optional<PassPace> pace;
    // The reads in flight: how many, and the helpers that read ahead (made
    // at the first read ahead; after the pace, which they use, so that they
    // are joined first).
    ReadDepth depth;
    std::unique_ptr<ReadAhead> ahead;

    // The share of the calling thread's pass, or null outside a pass.
    static PassShare* Current();
    // Makes share the calling thread's (null: none) and gives the one before.
    static PassShare* MakeCurrent(PassShare* share);
};

}  // namespace prereader
