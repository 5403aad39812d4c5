// Loads the recorder library into a process that was started suspended and
// starts it there, before the process runs a line of its own: a remote
// thread on LoadLibraryW with the library's path written into the process,
// then a second one on the library's start function with the pipe to report
// on. Used by prefetchctl for the program it starts, and by the recorder for
// the children that program starts.
#pragma once

#include <windows.h>

#include <string>

namespace recorder {

// process: rights to create threads and to read, write and allocate memory.
// recorderPath: the library's full path; pipeName: what the start function
// connects to. Returns an empty text when the recorder is running in the
// process, else what went wrong, as a phrase ("the program could not load
// the recorder").
std::wstring InjectRecorder(HANDLE process, const std::wstring& recorderPath, const std::wstring& pipeName,
                            DWORD timeoutMs);

// Whether process runs with the same bitness as this one: the recorder can
// only be loaded into a process that can load this library.
bool SameBitness(HANDLE process);

}  // namespace recorder
