/* RAVuzEziZudevu.h: what a host compiles against to drive RAVuzEziZudevu.dll,
 * from C or C++, with a 32-bit Windows compiler.
 *
 * The library exports three functions, by name and at fixed ordinals, all
 * __stdcall (the callee removes its arguments) and none with a result:
 *
 *   1  MainPrefetch(productID)  one prefetch pass, limited to the product
 *                               with that ID when it is neither null nor
 *                               empty; returns when the pass has ended
 *   2  StopPrefetchReader()     stops the background service, waiting about
 *                               3 s at most
 *   3  StartPrefetchReader()    starts the background service: after a
 *                               2000 ms delay on the calling thread, one
 *                               pass at once, then one every 65 minutes
 *
 * Load-time linking: link the import library made from RAVuzEziZudevu.def
 * beside this header (mingw-w64: dlltool --kill-at; the build makes
 * libRAVuzEziZudevu.a from it). Run-time linking: LoadLibrary, then
 * GetProcAddress by name or by ordinal (RAVUZEZIZUDEVU_ORDINAL_*), cast to
 * the PFN_* types below. tests/hostc/ holds a host written either way, and
 * docs/host-author.md the rules a host keeps: in short, StopPrefetchReader
 * before FreeLibrary, Start and Stop never at the same time on two
 * threads, and no export from DllMain or under the loader lock.
 *
 * Nothing goes wrong loudly: no error or C++ exception reaches the caller,
 * and what failed is written to the library's debug log when that is on.
 */
#ifndef RAVUZEZIZUDEVU_H
#define RAVUZEZIZUDEVU_H

#define RAVUZEZIZUDEVU_DLL_NAME "RAVuzEziZudevu.dll"

/* The ordinals, for GetProcAddress(library, MAKEINTRESOURCEA(...)). */
#define RAVUZEZIZUDEVU_ORDINAL_MAINPREFETCH 1
#define RAVUZEZIZUDEVU_ORDINAL_STOPPREFETCHREADER 2
#define RAVUZEZIZUDEVU_ORDINAL_STARTPREFETCHREADER 3

/* A host that links the import library gets the functions imported; the
 * library itself defines the macro empty before it includes this file. */
#ifndef RAVUZEZIZUDEVU_API
#define RAVUZEZIZUDEVU_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* productID: a zero-terminated text in the system's ANSI code page, or null.
 * A product matches when its ID has the same length and is equal with ASCII
 * letters compared in either case. The text is copied before the pass
 * starts. May run on any thread, beside the service and beside other
 * MainPrefetch calls; it waits for its pass however long the disk takes. */
RAVUZEZIZUDEVU_API void __stdcall MainPrefetch(const char* productID);

/* Without a running service: does nothing. A pass that the stop wait does
 * not see end goes on to its end on a thread of the library's own, which
 * keeps the library loaded until then. */
RAVUZEZIZUDEVU_API void __stdcall StopPrefetchReader(void);

/* With the service running already: returns at once and does nothing. */
RAVUZEZIZUDEVU_API void __stdcall StartPrefetchReader(void);

typedef void(__stdcall* PFN_MainPrefetch)(const char* productID);
typedef void(__stdcall* PFN_StopPrefetchReader)(void);
typedef void(__stdcall* PFN_StartPrefetchReader)(void);

#ifdef __cplusplus
}
#endif

#endif /* RAVUZEZIZUDEVU_H */
