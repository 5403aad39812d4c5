// The module that holds the library's code: the DLL itself, or a test
// executable that links the subsystems in. Window classes and the log's file
// name belong to it, not to the host executable.
#pragma once

#include <windows.h>

HMODULE ThisModule();
