// What the library gives back of the statically linked runtime's thread
// layer at unload, beside the thread-local slot (RuntimeThreadLayer.cpp).
#pragma once

// Destroys the lock of the layer's thread-local keys, if a key was made
// since the library was loaded. Only when the library is freed, after the
// unloading thread's record was handed back (which takes that lock) and when
// no thread of the library runs: no key is used after it. Not at process
// exit, where a thread ended by the system may have been holding the lock.
void GiveBackRuntimeKeyLock();
