// Initialisation and finalisation of the library's units, in one explicit
// order rather than C++ static-initialisation order across files: the debug
// log first, so that every other unit can log during its whole life, and
// the units torn down in reverse.
#pragma once

void InitializeLibraryUnits();
// processTerminating: the process is ending (the loader passed a non-null
// reserved argument), so libraries loaded at run time are left to the system.
void FinalizeLibraryUnits(bool processTerminating);
