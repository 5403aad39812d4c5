// The end of the background manager, bounded for the host. A pass can be
// held for as long as the disk holds one of its reads (a drive that stops
// answering; under Wine such a read cannot even be cancelled), and the
// manager's destruction waits for its passes. So the destruction runs on a
// thread of its own, which owns the manager from then on: the host's thread
// waits for it only as long as the schedule thread's stop wait, and a
// destruction still waiting for a held pass goes on alone. Nothing the pass
// uses is freed before the pass has ended, and like every library thread
// the retiring thread holds the library loaded until it ends, also when the
// host frees it right after the stop.
#pragma once

#include <memory>

#include "entry/PreReaderMain.h"

// Destroys manager, waiting at most the stop wait for that to finish. When
// the system refuses the thread, destroys it on the calling thread.
void RetireManager(std::unique_ptr<TPreReaderManager> manager);
