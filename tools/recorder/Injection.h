// Puts the recorder library into a process that was started suspended,
// before the process runs a line of its own: into its import table, for
// its loader to map with the static imports, or, where that cannot be done,
// by a remote thread on LoadLibraryW with the library's path written into
// the process, then a second one on the library's start function with the
// pipe to report on. Used by prefetchctl for the program it starts, and by
// the recorder for the children that program starts.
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

// Adds the recorder to the import table of a process created suspended that
// has not run yet, so that its loader maps the recorder first among the
// program's static imports and the recorder's DllMain starts recording
// before theirs run (and before the program's TLS callbacks). Empty when
// the table was patched, else why not ("a .NET program"): the caller then
// loads the recorder with InjectRecorder, after the process's start-up.
std::wstring PatchImportTable(HANDLE process, const std::wstring& recorderPath, const std::wstring& pipeName);

// The recorder into a process created suspended: through its import table
// where that can be done, else by InjectRecorder. Empty when the recorder
// is in it (or will be, as the loader maps it), else what went wrong;
// whyLate: empty through the import table, else why not.
std::wstring EnterSuspended(HANDLE process, const std::wstring& recorderPath, const std::wstring& pipeName,
                            DWORD timeoutMs, std::wstring& whyLate);

// Whether process runs with the same bitness as this one: the recorder can
// only be loaded into a process that can load this library.
bool SameBitness(HANDLE process);

}  // namespace recorder
