// The prefetch manager. It owns one scheduled event, "ReportSCMSchedule",
// whose runs are prefetch passes: each pass finds the installed products'
// folders (from the repository library and from the updater's keeper list),
// and for each folder gathers the product's prefetch list files from its
// "QXPrefetch\" subfolder, merges their lines into one sorted list without
// duplicates, removes list files that hold nothing, and hands the merged
// list to the pre-reader.
//
// A background manager runs a pass at once and then every 65 minutes; a
// single-pass manager (RunOnce) runs exactly one pass, and its owner waits
// for it with WaitForSinglePass. Destroying a manager stops its event, asks
// passes still in flight to finish early and returns once their threads
// have ended, so nothing of the manager runs after its destructor.
#pragma once

#include <memory>
#include <string>

#include "rtl/Handles.h"
#include "rtl/StringList.h"

class TScheduledEvent;

class TPreReaderManager {
public:
    // Builds the event with the plan "3900" and worker-thread dispatch and
    // activates it, so the first pass starts at once on a worker thread.
    // RunOnce limits the event to one run; otherwise the calling thread first
    // sleeps the 2000 ms start delay. Errors of the event's set-up (a thread
    // the system refuses) leave the constructor.
    TPreReaderManager(bool RunOnce, const std::string& filterPID);
    ~TPreReaderManager();
    TPreReaderManager(const TPreReaderManager&) = delete;
    TPreReaderManager& operator=(const TPreReaderManager&) = delete;

    // Returns when this single-pass manager's pass has ended, normally or by
    // an error, or at once when activation started nothing. Hand-overs to
    // the library's main thread are served meanwhile.
    void WaitForSinglePass();

    // Deactivates the event (bounded by its wait for the schedule thread),
    // asks the passes in flight to stop and waits for them, all within about
    // timeoutMs; true when no pass is left running, so that destroying the
    // manager then waits for nothing.
    bool StopPasses(unsigned long timeoutMs);

    // The event's run handler: one pass. Errors are not caught here.
    void PrefetchEvent(TScheduledEvent& sender);
    // One prefetch pass. An error of a source or of a list file that cannot
    // be loaded ends the pass and leaves this call.
    void DoPrefetch();

    // Adds the full path of every list file (a name ending with .spf or .pf)
    // of prefetchFolder (trailing backslash optional) that is not a folder,
    // hidden and read-only files included, to files. A name that the ANSI
    // code page cannot spell exactly is added by its short name, or left
    // out (with a log line) when it has none.
    static void CollectPrefetchFiles(const std::string& prefetchFolder, TSortedStringList& files);

    // Loads the list files named in files in their sorted order, merges
    // their lines (the form loaded first wins), deletes those of
    // productFolder's own prefetch folder that hold no byte or only NUL
    // bytes (see entry/ListFileDeletion.h), and pre-reads the merged list for
    // productFolder. A list file over 16 MiB is passed over with a log line.
    // A stop request of the thread ends the call quietly, before anything is
    // read. A list file that cannot be loaded raises EOSError; an error of
    // the pre-reading itself is dropped.
    static void PreReadPrefetchFiles(const TSortedStringList& files, const std::string& productFolder);

    const std::string& FilterPID() const { return FilterPID_; }

private:
    std::string FilterPID_;
    std::unique_ptr<TScheduledEvent> ScheduledEvent_;
    bool runOnce_ = false;
    bool activated_ = false;
    // Set (manual reset) when a pass of this manager has ended, by any path.
    UniqueEventHandle passEnded_;
};
