// The replacements for the watched entry points: the file opens (the Win32
// ones and the native ones a runtime may call directly), the library loads
// (to patch what they map), GetProcAddress (so that a function looked up at
// run time is watched as well) and the process starts (to follow children).
#pragma once

namespace recorder {

// Looks up the real functions and hands the redirects to the patcher.
void InstallFileHooks();

}  // namespace recorder
