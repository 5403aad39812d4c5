// The pre-reader: what the rest of the library uses to warm the file cache
// for one product. PreReadImageFromPF interprets a product's merged prefetch
// list (directives, path variables, folder walks, filters, the size cap) and
// hands every eligible file to PreReadImage, which reads it through the cache
// or, below Windows Vista, maps and touches it as an executable image. The
// unit keeps no state between calls and needs no set-up at library load.
//
// Long work looks at the calling thread's stop request (rtl/StopRequest.h)
// between files, folder entries, read chunks and every 1 MiB of touched
// pages, and ends early and quietly when it is set: what was read stays
// cached, the rest is left, and no error is logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/FileSystem.h"
#include "rtl/StringList.h"

// --- Reading one file -------------------------------------------------------

// Brings fileName into the file cache. length 0 means the whole file (or the
// whole image); bufferSize is the wanted chunk, never less than 1 MiB. The
// path is chosen anew on every call from GetOSVersion. Failures to open or
// map give false; the assertion error of TouchImagePages reaches the caller.
// Each call takes its own read buffer; a list's files share one.
bool PreReadImage(const std::string& fileName, std::uint32_t length, std::uint32_t bufferSize);

// The running system's version as major.minor (6.1, 10.0), independent of the
// locale's decimal separator.
double GetOSVersion();
// RtlGetNtVersionNumbers of ntdll.dll, GetVersionExA when that is missing.
void GetOSVersionNumbers(std::uint32_t& major, std::uint32_t& minor);

// The extension (from the last "." of the name part) is .exe, .dll, .ocx,
// .bpl or .drv, ASCII letters compared in lower case.
bool IsImageFileExt(const std::string& fileName);
// The header test of a mapped module: MZ, the "PE\0\0" signature, a 224-byte
// optional header of the PE32 form. Every header read is bounded by the
// committed memory of the module's allocation, so a damaged e_lfanew gives
// false instead of an access violation.
bool IsValidPE32Image(const void* moduleBase);
// The same with the readable size of the memory at moduleBase given.
bool IsValidPE32Image(const void* moduleBase, std::size_t mappedSize);
// Reads one byte of every page of [base, base + length - 1). Raises
// EAssertionFailed "Assertion failure" for a null base or a length of 0.
// False when a page could not be read (an access violation or an in-page
// error, for example a mapped file that shrank): the touch ends there and
// the process goes on. True otherwise, also when a stop request ended it.
bool TouchImagePages(const void* base, std::size_t length);

// --- Path variables ---------------------------------------------------------

// The path of a shell folder (CSIDL), empty when the system cannot resolve it.
std::string GetSpecialFolderPath(int csidl);
// The drive of the Windows folder, for example "C:", without a backslash;
// empty when it cannot be found.
std::string GetSystemDrive();

// --- Interpreting a prefetch list -------------------------------------------

namespace prereader {
struct PassShare;
}

// What the lists read by one prefetch pass share, for the calling thread
// while the object lives: one read buffer, each drive's type asked once, and
// the memory budget, the physical memory available when the object was
// made. Once the bytes read reach the budget, the remaining files of the
// pass are passed over, and the object's end writes one log line saying how
// much was left unread; below it nothing changes. A list read outside such
// a scope has all of these to itself, taken when it starts. driveTypes:
// what the pass has learnt of its drives already (its product sources ask
// the same drives), so that no drive is asked twice.
//
// A background pass (ppBackground: the service's, which nobody waits for)
// gives way to other readers of its disk: when its reads take much longer
// than its own earlier reads say they should, it pauses between files, from
// 200 ms doubling up to 1600 ms while the slowdown lasts (so it always
// reads at least one file per 1.6 s and finishes), with no pause once its
// reads are normal again; a stop request ends a pause at once. Its handles
// get the low I/O priority hint on Windows Vista and later. Its end writes
// one log line with the pauses: "PreRead pauses: N, M ms in all".
enum PassPriority { ppWaitedFor, ppBackground };

class PreReadPassScope {
public:
    explicit PreReadPassScope(const LocalFixedDriveTest& driveTypes = LocalFixedDriveTest(),
                              PassPriority priority = ppWaitedFor);
    ~PreReadPassScope();
    PreReadPassScope(const PreReadPassScope&) = delete;
    PreReadPassScope& operator=(const PreReadPassScope&) = delete;

private:
    std::unique_ptr<prereader::PassShare> share_;
    prereader::PassShare* previous_;
};

// Interprets a product's merged prefetch list for productFolder (with or
// without trailing backslash) and pre-reads every eligible file. Only paths
// on local fixed drives are read (IsLocalFixedDrivePath); other lines are
// passed over in silence. Errors never leave the call. A stopped list ends
// without the "PreReadImageFromPF end" line, and a folder entry whose walk
// was stopped without its count line.
void PreReadImageFromPF(const TSortedStringList& lines, const std::string& productFolder);
void PreReadImageFromPF(const TStringList& lines, const std::string& productFolder);

// Appends "path=size" lines for the entries of folder (folders included, with
// size 0): a folder's own entries before its subfolders, depth first. mask
// uses * and ?, "*.*" for every entry; lastLevelOnly lists only the level at
// which depth reaches 1; fullPaths chooses full paths or bare names; depth 1
// is this folder alone, negative means no limit. Each real folder is
// descended at most once per call: a link into a folder already walked is
// listed but not descended.
void DirFileToList(const std::string& folder, TStringList& list, const std::string& mask, bool lastLevelOnly,
                   bool fullPaths, int depth);
