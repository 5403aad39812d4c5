// An account of a prefetch pass: every decision the pass makes (which
// sources it found, which products it took or passed over and why, which
// list files it merged, what became of each line and each file below a
// folder entry) told to one observer, in the order the pass makes them.
// A tool that explains a pass (prefetchctl check) installs the observer;
// the library itself never does, so in a host every note is one test of a
// null pointer. The observer is process-wide and called on the pass's
// thread: install it before the pass starts and read it after the pass has
// been joined.
#pragma once

#include <cstdint>
#include <string>

namespace pass_account {

enum ProductSource { psRepository, psKeeperList };

// What a source did with one of its products.
enum ProductVerdict {
    pvTaken,             // joined the folder set
    pvNamedTwice,        // its folder was in the set already
    pvNoRecord,          // the repository gave no record for the ID
    pvNullItem,          // a keeper-list item that is null
    pvOtherProduct,      // the pass is limited to another product ID
    pvNoFolder,          // no folder given
    pvNotLocal,          // not an absolute folder on a local fixed drive
    pvUnspellable,       // a folder the ANSI code page cannot spell exactly
    pvDeviceName,        // a folder with a name the path calls take for a device
    pvMissingFolder,     // no such folder
    pvNoPrefetchFolder,  // no "QXPrefetch\" folder in it
    pvNoSwitchFile,      // KDZozozeriv.exe present, PreReader.cfg absent
    pvSwitchedOff,       // KDZozozeriv.exe present, the switch is not on
};

// What became of a line of a merged list or a file below a folder entry.
enum LineVerdict {
    lvRead,                // handed to the read
    lvUnresolvedVariable,  // names a path variable without a value
    lvNotLocal,            // not an absolute path on a local fixed drive
    lvDirective,           // a filter directive line (it reads nothing)
    lvMissing,             // a file entry that names no existing file
    lvBuiltinExtension,    // an extension that folder entries never read
    lvFilterExt,           // an extension of the list's FILTEREXT directive
    lvTempFolder,          // below a "\temp\" folder
    lvFilterDir,           // below a folder of the list's FILTERDIR directive
    lvOverSizeCap,         // above 100 MiB below a folder entry
    lvSubfolder,           // a folder's own line in a folder listing
    lvCannotOpen,          // found, but it cannot be opened as the read opens it
    lvDeviceName,          // a path with a name the path calls take for a device
};

// What became of an empty list file (one that holds no byte or only NUL
// bytes) that the pass tried to delete.
enum EmptyListVerdict {
    evDeleted,     // deleted; under a dry run: marked for deletion, and the mark taken back
    evNotOwn,      // kept: no .spf or .pf file directly in the product's own prefetch folder
    evLinked,      // kept: the folder or the file is a link, or not where its name says
    evChanged,     // kept: on its handle no plain file of one name holding only NUL bytes
    evCannotOpen,  // kept: it or its folder cannot be opened for the deletion (error)
    evCannotMark,  // kept: the system refused to delete it (error), as for a read-only
                   // file
};

class PassAccount {
public:
    virtual ~PassAccount() = default;

    // --- Sources, in the pass's order ---------------------------------------
    virtual void KeeperList(const std::string& path, bool exists) = 0;
    virtual void KeeperListItems(int count) = 0;
    // One product of a source. given: the folder as the source names it
    // (the folder part of "exe" for the keeper list); folder: as the pass
    // would enter it, empty when it got that far. switchValue: the switch
    // the pass asked (the extension value, or "true"/"false" of
    // PreReader.cfg), null when the product has no KDZozozeriv.exe.
    virtual void Product(ProductSource source, const std::string& id, const std::string& given,
                         const std::string& folder, ProductVerdict verdict,
                         const std::string* switchValue) = 0;

    // --- Products, in the folder set's order --------------------------------
    virtual void ProductFolder(const std::string& folder) = 0;
    // A list file loaded; lines 0 means empty (see EmptyListFile).
    virtual void ListFile(const std::string& path, int lines) = 0;
    // A list file over the size limit, passed over unread.
    virtual void ListFileOverLimit(const std::string& path, std::uint64_t size) = 0;
    // An empty list file that the pass tried to delete, with what came of
    // it; error: the system's, where it refused (otherwise 0).
    virtual void EmptyListFile(const std::string& path, EmptyListVerdict verdict, unsigned long error) = 0;
    // The filter values taken from the head of the merged list.
    virtual void ListFilters(const std::string& filterExt, const std::string& filterDir) = 0;
    // A line of the merged list: as written and as expanded (for a folder
    // entry, the folder without its "*").
    virtual void Line(const std::string& written, const std::string& expanded, bool folderEntry,
                      LineVerdict verdict) = 0;
    // An entry below the folder entry of the last Line; matched is the
    // extension or folder of the filter that passed it over.
    virtual void FolderFile(const std::string& path, std::int64_t size, LineVerdict verdict,
                            const std::string& matched) = 0;
    // A folder reached again through a link during the walk: not descended.
    virtual void FolderLoop(const std::string& folder) = 0;
    // A file of the last Line or FolderFile that a dry run did not read but
    // opened as the read opens it: error 0 when that open succeeded (and,
    // on the image path of systems before Vista, the file mapped as an
    // image), otherwise why it did not.
    virtual void FileOpened(const std::string& path, unsigned long error) = 0;

    // The pass ended by an error; what the error said.
    virtual void PassError(const std::string& message) = 0;
};

// The installed observer, nullptr when none (always, in the DLL).
PassAccount* Current();
// Installs observer (nullptr removes it); returns the one before.
PassAccount* Install(PassAccount* observer);

// One-line notes for the pass's code: each does nothing but test the
// pointer when no observer is installed.
inline void NoteKeeperList(const std::string& path, bool exists) {
    if (PassAccount* account = Current()) account->KeeperList(path, exists);
}
inline void NoteKeeperListItems(int count) {
    if (PassAccount* account = Current()) account->KeeperListItems(count);
}
inline void NoteProductFolder(const std::string& folder) {
    if (PassAccount* account = Current()) account->ProductFolder(folder);
}
inline void NoteListFile(const std::string& path, int lines) {
    if (PassAccount* account = Current()) account->ListFile(path, lines);
}
inline void NoteListFileOverLimit(const std::string& path, std::uint64_t size) {
    if (PassAccount* account = Current()) account->ListFileOverLimit(path, size);
}
inline void NoteEmptyListFile(const std::string& path, EmptyListVerdict verdict, unsigned long error) {
    if (PassAccount* account = Current()) account->EmptyListFile(path, verdict, error);
}
inline void NoteListFilters(const std::string& filterExt, const std::string& filterDir) {
    if (PassAccount* account = Current()) account->ListFilters(filterExt, filterDir);
}
// A directive line is no local path either; lvNotLocal is told apart here.
void NoteLineTo(PassAccount& account, const std::string& written, const std::string& expanded,
                bool folderEntry, LineVerdict verdict);
inline void NoteLine(const std::string& written, const std::string& expanded, bool folderEntry,
                     LineVerdict verdict) {
    if (PassAccount* account = Current()) NoteLineTo(*account, written, expanded, folderEntry, verdict);
}
inline void NoteFolderLoop(const std::string& folder) {
    if (PassAccount* account = Current()) account->FolderLoop(folder);
}
inline void NoteFileOpened(const std::string& path, unsigned long error) {
    if (PassAccount* account = Current()) account->FileOpened(path, error);
}
inline void NotePassError(const std::string& message) {
    if (PassAccount* account = Current()) account->PassError(message);
}

}  // namespace pass_account
