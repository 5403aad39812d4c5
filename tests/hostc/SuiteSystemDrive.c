/* The suite's part of the C hosts, kept out of their own sources: each case
 * hands its child a system drive of its own as PREFETCH_TEST_SYSTEMDRIVE
 * (Wine gives every process it starts a SYSTEMDRIVE of its own), and the
 * host must make it its SYSTEMDRIVE before the library reads it. A
 * constructor runs before main: after a load-time linked library has been
 * loaded, and before its first pass reads SYSTEMDRIVE. */
#include <windows.h>

__attribute__((constructor)) static void AdoptSuiteSystemDrive(void) {
    char value[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableA("PREFETCH_TEST_SYSTEMDRIVE", value, sizeof value);
    if (length == 0 || length >= sizeof value) return;
    SetEnvironmentVariableA("SYSTEMDRIVE", lstrcmpA(value, "*unset*") == 0 ? NULL : value);
}
