// What a dry run of a prefetch pass found, in the pass's own order: its
// sources and their products, then each product of the folder set with its
// list files and the fate of every line and of every file below a folder
// entry. DryRun runs the pass through the library's own code (the same
// static libraries the DLL is linked from) with an observer installed,
// every read replaced by an open of the file as the read opens it and every
// deletion of an empty list file taken back after its mark: nothing is
// read, nothing deleted, no debug log needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "prereader/PassAccount.h"

namespace prefetchctl {

struct SourceProduct {
    pass_account::ProductSource source = pass_account::psRepository;
    std::string id;
    std::string given;   // the folder as the source names it
    std::string folder;  // as the pass would enter it; empty when it did not get that far
    pass_account::ProductVerdict verdict = pass_account::pvTaken;
    bool hasSwitch = false;  // KDZozozeriv.exe present: switchValue was asked
    std::string switchValue;
};

struct FolderFile {
    std::string path;
    std::int64_t size = 0;
    pass_account::LineVerdict verdict = pass_account::lvRead;
    std::string matched;  // the filter's extension or folder frame
    bool folder = false;  // a subfolder of the listing (walked, or passed over whole)
    unsigned long openError = 0;  // lvCannotOpen: why
};

struct ListLine {
    std::string written;
    std::string expanded;
    bool folderEntry = false;
    pass_account::LineVerdict verdict = pass_account::lvRead;
    std::uint64_t size = 0;           // a file entry that is read: its size
    std::vector<FolderFile> entries;  // a folder entry: its listing, in order
    std::vector<std::string> loops;   // folders met again through a link
    int filesRead = 0;
    std::uint64_t bytesRead = 0;
    int passedOver = 0;         // files of the listing passed over (folders not counted)
    int folders = 0;            // subfolder lines of the listing that were walked
    int foldersPassedOver = 0;  // subfolders a filter passed over, with all below them
    unsigned long openError = 0;  // a file entry of lvCannotOpen: why
};

struct ListFile {
    std::string path;
    int lines = 0;
    bool deleted = false;    // empty, and a pass deletes it
    bool overLimit = false;  // over the list-file size limit: passed over unread
    std::uint64_t size = 0;  // of a file over the limit
    // Empty and tried: what a pass would meet deleting it, and the error.
    bool deletionTried = false;
    pass_account::EmptyListVerdict deletion = pass_account::evDeleted;
    unsigned long deletionError = 0;
};

struct ProductRun {
    std::string folder;
    std::vector<std::string> ids;  // of the source products that named this folder
    bool fromRepository = false;
    bool fromKeeperList = false;
    std::vector<ListFile> listFiles;
    bool interpreted = false;  // the merged list was handed to the interpretation
    std::string filterExt;
    std::string filterDir;
    std::vector<ListLine> lines;
    int filesRead = 0;
    std::uint64_t bytesRead = 0;
};

struct PassRecord {
    std::string filterPID;
    std::string repositoryPath;
    bool repositoryLoaded = false;
    std::vector<std::string> repositoryMissingNames;
    std::string keeperListPath;
    bool keeperListReached = false;  // the pass got as far as the keeper list
    bool keeperListExists = false;
    int keeperListItems = -1;  // -1 until it was read
    std::vector<SourceProduct> sourceProducts;
    std::vector<ProductRun> products;
    std::string error;                    // the error that ended the pass, if one did
    std::string errorStage;               // what the pass was reading then
    std::vector<std::string> readRecord;  // the read seam's record, in order

    // Totals of what a pass would do.
    int ListFilesMerged() const;
    int EmptyListFiles() const;
    int LinesMerged() const;
    int FilesRead() const;
    std::uint64_t BytesRead() const;
    // The files a pass would read, in order, from the account of the lines.
    std::vector<std::string> FilesToRead() const;
};

// One pass over the products (limited to filterPID unless it is empty),
// through the library with reads and deletions replaced. The pass runs on a
// worker thread of the library's scheduler, as MainPrefetch runs it.
PassRecord DryRun(const std::string& filterPID);

}  // namespace prefetchctl
