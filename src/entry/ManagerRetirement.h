// The end of the background manager, bounded for the host. A pass can be
// held for as long as the disk holds one of its reads (a drive that stops
// answering; under Wine such a read cannot even be cancelled), and the
// manager's destruction joins its passes. So the host's thread stops the
// event and waits for the passes only as long as the schedule thread's stop
// wait; a manager whose pass is still held then goes to a thread of its own,
// which owns it from then on and destroys it once the pass has ended.
// Nothing the pass uses is freed before that, and like every library thread
// the retiring thread holds the library loaded until it ends, also when the
// host frees the library right after the stop.
#pragma once

#include <memory>

#include "entry/PreReaderMain.h"

// Stops and destroys manager, holding the caller at most about the stop wait.
void RetireManager(std::unique_ptr<TPreReaderManager> manager);
