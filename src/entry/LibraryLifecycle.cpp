#include "entry/LibraryLifecycle.h"

#include "apprepo/UQXAppRepoMeths.h"
#include "json/JsonIntf.h"
#include "log/SimpleLog.h"
#include "rtl/Thread.h"
#include "scheduler/f_AllocateHWndUtils.h"

// Load order: debug log, pre-reader, JSON units, repository client, hidden
// window unit, thread layer (the loading thread becomes the main thread that
// runs the scheduler's hand-overs), manager. Units with nothing to set up at
// load have no call here.
void InitializeLibraryUnits() {
    SimpleLog::Initialize();
    InitializeJsonUnit();
    AllocateHWndUtils::Initialize();
    ThreadUnit::Initialize();
}

// Unload order: the reverse. The repository client goes after the manager
// and the thread layer (no pass uses it any more) and before the JSON units
// and the log.
void FinalizeLibraryUnits(bool processTerminating) {
    ThreadUnit::Finalize();
    AllocateHWndUtils::Finalize();
    UQXAppRepoMeths::Finalize(processTerminating);
    FinalizeJsonUnit();
    SimpleLog::Finalize();
}
