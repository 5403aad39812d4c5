// Reads of the next files of a list made ahead of their turn, on a few
// helper threads of the pass, so that a disk that serves several requests
// at once (an SSD's queue) has several to serve: a list of many small files
// then costs about its bytes over the bandwidth plus its accesses divided
// by the depth, instead of the sum of its accesses. Under Wine on the
// simulated SSD, four threads read 1,332 small files in 0.29 s where one
// takes 0.8 s and eight 0.28 s; more helpers only cost a pass from the
// cache (seven made the quick benchmark's warm pass 5 % slower, three
// nothing). On the one-head disk four threads read them 5 % slower than
// one, eight 30 %: the head goes to and fro between them.
//
// A read ahead has no effect on the pass: it opens the file, asks its
// identity and reads it into the cache, and keeps what it found. The
// reading thread takes the results in the list's order and does everything
// with an effect (the budget, the files read before, the log, the account)
// as when it reads the file itself. Internal to the pre-reader; a pass
// holds its helpers in its PassShare (PassShare.h).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "prereader/FilesRead.h"
#include "prereader/ReadBuffer.h"
#include "rtl/Handles.h"

namespace prereader {

// What one read ahead of its turn came to.
struct AheadRead {
    // The system's error when the file did not open as the read opens it
    // (or was no disk file, or no buffer could be had); 0 when it was read.
    unsigned long error = 0;
    std::optional<FileIdentity> identity;
    std::uint64_t bytesRead = 0;
    // From the open to the last byte, for the depth and the pace.
    std::uint64_t micros = 0;
};

// The clock reads are timed by: ticks now, and microseconds since ticks.
std::int64_t ReadClockTicks();
std::uint64_t ReadClockMicrosSince(std::int64_t began);

// How many reads a pass keeps in flight: one at first, and until a run of
// reads has come quickly (from the cache, or a disk with no head to move);
// several from then on, and one again from the first read that takes as
// long as a head's movement, until the next such run. A background pass's
// pace only judges and learns from such slow reads, made one at a time, so
// it has its undisturbed figures before any read ahead, and while it
// regulates itself the depth is one. A background pass also keeps to one
// read at a time for good once four reads in a row were slow (a disk with
// a head; a slow read now and then is a hiccup of the machine, as on the
// simulated SSD): on a spinning disk a run of cached files would otherwise
// send three requests ahead of a program the user is starting, where
// nobody waits for the pass.
class ReadDepth {
public:
    ReadDepth() = default;
    explicit ReadDepth(bool oneForGoodAfterSlowReads) : oneForGoodAfterSlowReads_(oneForGoodAfterSlowReads) {}

    bool Several() const { return several_; }

    // A read quicker than this moved no head (the pace's figure, too).
    static constexpr std::uint64_t kQuickMicros = 1500;
    // Quick reads in a row that bring the depth back.
    static constexpr unsigned kQuickRun = 8;
    // Slow reads in a row after which a background pass keeps to one read
    // for good.
    static constexpr unsigned kSlowForGood = 4;

    void Took(std::uint64_t micros) {
        if (micros >= kQuickMicros) {
            several_ = false;
            quickRun_ = 0;
            if (oneForGoodAfterSlowReads_ && ++slowRun_ >= kSlowForGood) slowForGood_ = true;
        } else {
            slowRun_ = 0;
            if (!several_ && ++quickRun_ >= kQuickRun && !slowForGood_) several_ = true;
        }
    }

private:
    bool oneForGoodAfterSlowReads_ = false;
    unsigned slowRun_ = 0;
    bool slowForGood_ = false;
    bool several_ = false;
    unsigned quickRun_ = 0;
};

class ReadAhead {
public:
    // Helper threads, each with one read in flight; the reading thread's
    // own read makes one more.
    static constexpr unsigned kHelpers = 3;
    // The largest file read ahead: above it a file costs mostly transfer,
    // which several at once do not make shorter.
    static constexpr std::uint64_t kLargestFile = 1048576;

    // read: what a helper does with one file (path, its known size, the
    // bytes it may read at most, the helper's own buffer).
    using ReadFunction =
        std::function<AheadRead(const std::string& path, std::uint64_t size, std::uint64_t maxBytes, ReadBuffer&)>;

    // The threads start with the first read.
    explicit ReadAhead(ReadFunction read);
    // Drops what has not begun, waits for what has, and joins the threads.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Reads not yet taken, begun or not.
    unsigned InFlight() const;
    // Room for one more read: fewer than kHelpers not taken, and helper
    // threads to be had.
    bool HasRoom() const { return !helpersRefused_ && InFlight() < kHelpers; }

    // Has a helper read path, the step numbered ordinal of the list. False
    // when no helper thread could be had: the reading thread reads it then.
    bool Start(std::uint64_t ordinal, const std::string& path, std::uint64_t size, std::uint64_t maxBytes);
    // The result for the step numbered ordinal, waiting for it; none when
    // it was not read ahead. Reads started for earlier steps (passed over
    // since) are waited for and dropped.
    std::optional<AheadRead> Take(std::uint64_t ordinal);
    // Drops every read not begun and waits for those begun (the list ends,
    // or a stop request ends it).
    void DropAll();

private:
    class Helpers;
    ReadFunction read_;
    std::unique_ptr<Helpers> helpers_;
    bool helpersRefused_ = false;
};

}  // namespace prereader
