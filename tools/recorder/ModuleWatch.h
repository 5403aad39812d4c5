// The images of the program: those mapped before the recorder arrived (the
// program, its imports and theirs), and every one the loader maps later
// (LoadLibrary, delay loads, the imports of those), each reported with the
// full path the loader mapped and its import tables patched.
#pragma once

#include <windows.h>

namespace recorder {

// Reports and patches every module mapped now. underLoaderLock: called from
// our DllMain, where the loader's own list is read (the lock is ours).
void ReportAndPatchLoadedModules(bool underLoaderLock);
// Follows later loads through the loader's DLL notification, looked up at
// run time (Vista and later); false when there is none.
bool StartLoaderWatch();
// After a LoadLibrary call returns: patches the modules mapped since the
// start again, since a loader may fill a new module's import tables after
// it told us about it. Without the loader's notification, module (the
// call's result) is reported and taken in here instead.
void AfterLibraryLoad(HMODULE module);

}  // namespace recorder
