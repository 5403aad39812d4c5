// How a background pass keeps out of the way of the programs the user starts
// meanwhile. A service pass starts when the host does, usually when the user
// logs on and starts programs; on a spinning disk every read of the pass
// makes a program's reads wait for the one head. So the pass watches its own
// progress: what each file's read took, against what it should take on a
// disk nobody else uses, learnt from the pass's own reads. When its reads
// take much longer than that for a while, someone else is reading: it pauses
// between files, the pause doubling while the slowdown lasts and gone at
// the first read that takes its normal time. Each handle it reads through
// also gets the system's low I/O priority hint where the system has one
// (Windows Vista and later).
//
// A pass someone waits for (MainPrefetch, often the product about to start)
// is not paced. Internal to the pre-reader; a pass holds its pace in its
// PassShare (PassShare.h).
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>

namespace prereader {

// Counts of positive figures on a log scale (8 buckets per octave, up to
// 2^27), and their quantiles, to within a bucket (9 %).
class LogHistogram {
public:
    void Add(double value);
    // The figure below which fraction of the counted ones lie; 0 while
    // nothing was counted.
    double Quantile(double fraction) const;
    std::uint32_t Count() const { return count_; }

private:
    static constexpr unsigned kBucketsPerOctave = 8;
    static constexpr unsigned kBuckets = kBucketsPerOctave * 27;
    std::array<std::uint32_t, kBuckets> buckets_{};
    std::uint32_t count_ = 0;
};

// Judges one read after another. Pure arithmetic on the figures it is
// given, so that it is the same on every disk and in a test.
//
// What a read should take is learnt from the pass's own reads while they
// are not slowed down, robust to file size: a small file costs mostly
// access time, so small reads give the usual access time (their median); a
// large one costs mostly transfer, so large reads give the usual transfer
// rate (their median, so that a few large files from the cache do not make
// the disk look faster than it is).
//
// One read says little: on a spinning disk a file that needs a second seek
// takes twice as long as its neighbour, and so does one that waits behind
// another reader's request. A slowdown is the last four reads together
// taking more than 1.6 times what they should: then the pass pauses, and
// each read after a pause says whether the slowdown goes on (the pause
// doubles) or is over (the read took at most 1.3 times what it should:
// no pause). Reads in a slowdown teach nothing: a slowdown that lasts must
// not become the measure it is judged by.
class ProgressGauge {
public:
    // The pause when a slowdown is found, and the longest; each further
    // slow read doubles the pause up to the longest, so a pass that never
    // stops meeting another reader still reads one file per longest pause.
    static constexpr std::uint32_t kFirstPauseMs = 200;
    static constexpr std::uint32_t kLongestPauseMs = 1600;
    // The reads judged together, and those that only calibrate first.
    static constexpr unsigned kWindow = 4;
    static constexpr unsigned kCalibrationReads = 8;

    // One file's read: how long it took and how many bytes it read. Gives
    // the pause to take before the next read, 0 for none. A read of under
    // 1.5 ms (from the cache, or from a disk that fast) is not judged and
    // leaves a slowdown as it was.
    std::uint32_t Judge(std::uint64_t micros, std::uint64_t bytes);

    // What a read of bytes should take, in microseconds, as far as the
    // reads so far tell.
    double ExpectedMicros(std::uint64_t bytes) const;

private:
    void Learn(std::uint64_t micros, std::uint64_t bytes);
    // Into the window; true when the window shows a slowdown.
    bool WindowSlow(double micros, double expected);
    void ClearWindow();

    LogHistogram accessMicros_;  // small reads' times
    LogHistogram bytesPerMs_;    // large reads' rates
    std::uint32_t learned_ = 0;
    std::array<double, kWindow> took_{};
    std::array<double, kWindow> expected_{};
    unsigned windowFill_ = 0;
    unsigned windowNext_ = 0;
    // The pause of the slowdown in course; 0 outside one.
    std::uint32_t pauseMs_ = 0;
};

// The pace of one background pass on its thread: the clock around each
// file's read, the gauge, the pauses, and the I/O priority hint.
class PassPace {
public:
    PassPace();

    // Before a file's read: pauses as the last read asked for. False when a
    // stop request of the thread ended the pause (the read should not go on).
    bool BeforeRead();
    // A file's read took micros and read bytes (0: it failed).
    void ReadTook(std::uint64_t micros, std::uint64_t bytes);

    // Gives the open handle the low I/O priority hint, where the system has
    // the call (looked up at run time: XP has none). Its answer is ignored:
    // a system that refuses it reads at normal priority.
    void HintLowPriority(HANDLE file) const;

    std::uint32_t Pauses() const { return pauses_; }
    std::uint64_t PausedMs() const { return pausedMs_; }
    // One log line: how many pauses, how long in all.
    void LogPauses() const;

private:
    using SetInformationByHandle = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);

    ProgressGauge gauge_;
    SetInformationByHandle setInformation_ = nullptr;
    std::uint32_t nextPauseMs_ = 0;
    std::uint32_t pauses_ = 0;
    std::uint64_t pausedMs_ = 0;
};

}  // namespace prereader
