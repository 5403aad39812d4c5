// The prefetch manager. For each product folder that a prefetch pass finds,
// it gathers the product's prefetch list files from the folder's
// "QXPrefetch\" subfolder, merges their lines into one sorted list without
// duplicates, removes list files that hold nothing, and hands the merged list
// to the pre-reader.
//
// The scheduled event, the pass and the product sources join this class
// with the prefetch pass; the list collection needs no state of the manager,
// so its two steps are static and can be called without one.
#pragma once

#include <string>

#include "rtl/StringList.h"

class TPreReaderManager {
public:
    // Adds the full path of every *.spf and *.pf entry of prefetchFolder
    // (trailing backslash optional) that is not a folder, hidden and
    // read-only files included, to files.
    static void CollectPrefetchFiles(const std::string& prefetchFolder, TSortedStringList& files);

    // Loads the list files named in files in their sorted order, merges
    // their lines (the form loaded first wins), deletes list files that hold
    // no byte or only NUL bytes, and pre-reads the merged list for
    // productFolder. A list file that cannot be loaded raises EOSError; an
    // error of the pre-reading itself is dropped.
    static void PreReadPrefetchFiles(const TSortedStringList& files, const std::string& productFolder);
};
