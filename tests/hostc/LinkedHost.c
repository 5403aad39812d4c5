/* A host linked to RAVuzEziZudevu.dll at load time, through the import
 * library made from the header's .def: the loader finds the library (beside
 * the program, first) and binds the three exports by name before main runs.
 *
 *   linked_host.exe DLL-PATH [PRODUCT-ID]
 *
 * Runs one pass, starts the service and stops it. Exit code 0; 2 when the
 * library that the loader bound is not the one at DLL-PATH.
 */
#include <windows.h>

#include "RAVuzEziZudevu.h"

int main(int argc, char** argv) {
    if (argc < 2 || GetModuleHandleA(argv[1]) == NULL) return 2;
    MainPrefetch(argc > 2 ? argv[2] : NULL);
    StartPrefetchReader();
    Sleep(1000); /* the host's own work */
    /* At the host's end; a process may also end with the service running. */
    StopPrefetchReader();
    return 0;
}
