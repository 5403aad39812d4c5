#include "entry/LibraryLifecycle.h"

#include "apprepo/UQXAppRepoMeths.h"
#include "json/JsonIntf.h"
#include "log/SimpleLog.h"
#include "scheduler/f_AllocateHWndUtils.h"
#include "scheduler/f_Scheduler.h"

// Load order: debug log, pre-reader, JSON units, repository client, hidden
// window unit, scheduler, manager. Units with nothing to set up at load have
// no call here.
void InitializeLibraryUnits() {
    SimpleLog::Initialize();
    InitializeJsonUnit();
    AllocateHWndUtils::Initialize();
    Scheduler::Initialize();
}

// Unload order: the reverse. The repository client goes after the manager
// and the scheduler (no pass uses it any more) and before the JSON units and
// the log.
void FinalizeLibraryUnits(bool processTerminating) {
    Scheduler::Finalize();
    AllocateHWndUtils::Finalize();
    UQXAppRepoMeths::Finalize(processTerminating);
    FinalizeJsonUnit();
    SimpleLog::Finalize();
}
