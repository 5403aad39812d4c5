// What the statically linked C and C++ runtime keeps for a thread, handed
// back by the library itself where the loader would not.
#pragma once

#include <windows.h>

// The runtime's thread layer gives every thread that touches it a record
// holding a duplicate of the thread's handle and an event; the thread-detach
// notification, through the module's thread-local-storage callbacks, frees
// it. Running those callbacks for the current thread frees them now, as the
// thread's end would. Twice does no harm: the second call finds no record.
//
// Two threads need this:
// - The thread that loads and frees the library does not end, so without it
//   each load and unload round would leave two handles (and the record)
//   behind in the host: the unwinder's frame registration touches the layer
//   at every load. Called at unload (FreeLibrary only: at process exit
//   nothing needs to be handed back).
// - Every thread of the library, just before it ends: a loader that sends
//   no thread notifications to a library loaded at run time (Windows XP, or
//   a module whose thread calls were turned off) would never free it.
//   Where the loader does notify, it finds nothing left to free.
//
// library is the module whose callbacks run: the DLL that holds this code.
void ReleaseRuntimeStateOfThisThread(HINSTANCE library);
