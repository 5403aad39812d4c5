// What the statically linked C and C++ runtime keeps for the thread that
// unloads the library, handed back before the library goes.
#pragma once

#include <windows.h>

// The runtime's thread layer gives every thread that touches it a record
// holding a duplicate of the thread's handle and an event; the loader's
// thread-detach notification frees it. The thread that loads and frees the
// library does not end, so without this each load and unload round would
// leave two handles (and the record) behind in the host: the unwinder's
// frame registration touches the layer at every load. Running the module's
// own thread-detach callbacks for the current thread at unload frees them,
// as that thread's end would have. Only for FreeLibrary: at process exit
// nothing needs to be handed back.
void ReleaseRuntimeStateOfThisThread(HINSTANCE library);
