#include "entry/LibraryLifecycle.h"

#include "json/JsonIntf.h"
#include "log/SimpleLog.h"

// Load order: debug log, pre-reader, JSON units, repository client, hidden
// window unit, scheduler, manager. Units with nothing to set up at load have
// no call here.
void InitializeLibraryUnits() {
    SimpleLog::Initialize();
    InitializeJsonUnit();
}

void FinalizeLibraryUnits() {
    FinalizeJsonUnit();
    SimpleLog::Finalize();
}
