/* A host of RAVuzEziZudevu.dll as small as it can be, in C, with only the
 * library's header and windows.h: it loads the library, runs one pass for
 * the product named on its command line, starts the background service,
 * lets it run while the host would do its own work, stops it and frees the
 * library.
 *
 *   minimal_host.exe DLL-PATH [PRODUCT-ID]
 *
 * Exit code 0 when every step worked; otherwise the step that failed says
 * so on standard error: 1 usage, 2 the library did not load, 3 an export is
 * missing (or its ordinal names another function), 4 the library was still
 * loaded after FreeLibrary.
 */
#include <windows.h>

#include "RAVuzEziZudevu.h"

static void Say(DWORD stream, const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(stream), text, (DWORD)lstrlenA(text), &written, NULL);
    WriteFile(GetStdHandle(stream), "\r\n", 2, &written, NULL);
}

static int Fail(int exitCode, const char* text) {
    Say(STD_ERROR_HANDLE, text);
    return exitCode;
}

/* The export by name, when its ordinal gives the same address; NULL when it
 * is missing or the two differ. */
static FARPROC Export(HMODULE library, const char* name, WORD ordinal) {
    FARPROC byName = GetProcAddress(library, name);
    FARPROC byOrdinal = GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
    return byName != NULL && byName == byOrdinal ? byName : NULL;
}

int main(int argc, char** argv) {
    HMODULE library;
    PFN_MainPrefetch mainPrefetch;
    PFN_StartPrefetchReader startPrefetchReader;
    PFN_StopPrefetchReader stopPrefetchReader;
    const char* productID = argc > 2 ? argv[2] : NULL;

    if (argc < 2) return Fail(1, "usage: minimal_host DLL-PATH [PRODUCT-ID]");
    library = LoadLibraryA(argv[1]);
    if (library == NULL) return Fail(2, "the library did not load");

    /* Through void*: GCC warns of a cast from FARPROC straight to another
     * function type. */
    mainPrefetch =
        (PFN_MainPrefetch)(void*)Export(library, "MainPrefetch", RAVUZEZIZUDEVU_ORDINAL_MAINPREFETCH);
    startPrefetchReader = (PFN_StartPrefetchReader)(void*)Export(library, "StartPrefetchReader",
                                                                 RAVUZEZIZUDEVU_ORDINAL_STARTPREFETCHREADER);
    stopPrefetchReader = (PFN_StopPrefetchReader)(void*)Export(library, "StopPrefetchReader",
                                                               RAVUZEZIZUDEVU_ORDINAL_STOPPREFETCHREADER);
    if (mainPrefetch == NULL || startPrefetchReader == NULL || stopPrefetchReader == NULL) {
        FreeLibrary(library);
        return Fail(3, "an export is missing or its ordinal names another function");
    }

    /* Returns when the pass has ended: files it read are in the cache now. */
    mainPrefetch(productID);
    Say(STD_OUTPUT_HANDLE, "pass done");

    /* Holds this thread for the 2000 ms start delay; the service's first
     * pass then runs at once on a thread of the library. */
    startPrefetchReader();
    Say(STD_OUTPUT_HANDLE, "service started");
    Sleep(1000); /* the host's own work */
    /* Before FreeLibrary, always: it returns within about 3 s. */
    stopPrefetchReader();
    Say(STD_OUTPUT_HANDLE, "service stopped");

    FreeLibrary(library);
    /* Nothing of the library runs after a stop, so freeing unloads it. */
    if (GetModuleHandleA(argv[1]) != NULL) return Fail(4, "the library is still loaded after FreeLibrary");
    Say(STD_OUTPUT_HANDLE, "library freed");
    return 0;
}
