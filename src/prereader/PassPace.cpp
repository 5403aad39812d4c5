// The pace of a background pass: its progress gauge, its pauses, and the low
// I/O priority hint on each handle it reads through.
#include "prereader/PassPace.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "log/SimpleLog.h"
#include "prereader/PreReadTesting.h"
#include "prereader/ReadAhead.h"
#include "rtl/StopRequest.h"

namespace {

// A read of less than this is mostly access time on any disk (64 KiB move
// in half a millisecond at 150 MB/s): such reads teach the gauge the usual
// access time. A read of this many bytes and more is mostly transfer: such
// reads teach it the transfer rate.
constexpr std::uint64_t kAccessRead = 64 * 1024;
constexpr std::uint64_t kTransferRead = 256 * 1024;
// A slowdown: the window's reads took more than this many times what they
// should, and more than the slack a read longer (a read that waits less
// than a millisecond longer is nobody's bother). It is over at a read that
// took at most the second factor times what it should, plus the slack.
constexpr double kSlowFactor = 1.6;
constexpr double kOverFactor = 1.3;
constexpr double kSlackMicros = 1000;
// A read quicker than this came from the cache, or from a disk so fast that
// the pass's reads cost another reader next to nothing: it tells nothing
// about a disk head another reader waits for. It is neither judged nor
// learnt from, so that cached files among uncached ones (a product started
// once since the last pass) do not make the disk's own reads look slow.
constexpr std::uint64_t kQuickMicros = prereader::ReadDepth::kQuickMicros;
// A pause is slept in slices this long, so that a stop request ends it at once.
constexpr DWORD kPauseSliceMs = 5;

// The system's value for the I/O priority hint of a handle.
constexpr int kFileIoPriorityHintInfo = 12;
constexpr int kIoPriorityHintLow = 1;
struct IoPriorityHint {
    int priorityHint;
};

std::atomic<prereader_testing::IoHintObserver> hintObserver{nullptr};

}  // namespace

namespace prereader_testing {
void SetIoHintObserver(IoHintObserver observer) {
    hintObserver.store(observer);
}
}  // namespace prereader_testing

namespace prereader {

// --- The gauge ----------------------------------------------------------------

void LogHistogram::Add(double value) {
    const double bucket = value > 1 ? std::log2(value) * kBucketsPerOctave : 0;
    ++buckets_[std::min<unsigned>(kBuckets - 1, static_cast<unsigned>(bucket))];
    ++count_;
}

double LogHistogram::Quantile(double fraction) const {
    if (count_ == 0) return 0;
    const double wanted = std::max(1.0, fraction * count_);
    std::uint32_t seen = 0;
    for (unsigned bucket = 0; bucket < kBuckets; ++bucket) {
        seen += buckets_[bucket];
        // The middle of the bucket.
        if (seen >= wanted) return std::exp2((bucket + 0.5) / kBucketsPerOctave);
    }
    return std::exp2(static_cast<double>(kBuckets) / kBucketsPerOctave);
}

double ProgressGauge::ExpectedMicros(std::uint64_t bytes) const {
    const double access = accessMicros_.Quantile(0.5);
    const double bytesPerMs = bytesPerMs_.Quantile(0.5);
    const double transfer = bytesPerMs > 0 ? static_cast<double>(bytes) * 1000 / bytesPerMs : 0;
    return access + transfer;
}

void ProgressGauge::Learn(std::uint64_t micros, std::uint64_t bytes) {
    ++learned_;
    if (bytes < kAccessRead) {
        accessMicros_.Add(static_cast<double>(micros));
    } else if (bytes >= kTransferRead) {
        // What the usual access took of it is not transfer; never more than half.
        const double access = std::min(accessMicros_.Quantile(0.5), static_cast<double>(micros) / 2);
        bytesPerMs_.Add(static_cast<double>(bytes) * 1000 / (static_cast<double>(micros) - access));
    }
}

bool ProgressGauge::WindowSlow(double micros, double expected) {
    took_[windowNext_] = micros;
    expected_[windowNext_] = expected;
    windowNext_ = (windowNext_ + 1) % kWindow;
    windowFill_ = std::min(windowFill_ + 1, kWindow);
    if (windowFill_ < kWindow) return false;
    double took = 0, should = 0;
    for (unsigned i = 0; i < kWindow; ++i) {
        took += took_[i];
        should += expected_[i];
    }
    return took > kSlowFactor * should + kWindow * kSlackMicros;
}

void ProgressGauge::ClearWindow() {
    windowFill_ = 0;
    windowNext_ = 0;
}

std::uint32_t ProgressGauge::Judge(std::uint64_t micros, std::uint64_t bytes) {
    if (micros < kQuickMicros) return 0;
    if (learned_ < kCalibrationReads) {
        Learn(micros, bytes);
        return 0;
    }
    const double took = static_cast<double>(micros);
    // A large read that moved faster than the usual rate took what it
    // should: the gauge has not seen its like yet.
    const bool faster =
        bytes >= kTransferRead && static_cast<double>(bytes) * 1000 / took >= bytesPerMs_.Quantile(0.5);
    const double expected = faster ? took : std::max(1.0, ExpectedMicros(bytes));
    if (pauseMs_ != 0) {
        if (took > kOverFactor * expected + kSlackMicros) {
            pauseMs_ = std::min(kLongestPauseMs, pauseMs_ * 2);
            return pauseMs_;
        }
        pauseMs_ = 0;
    } else if (WindowSlow(took, expected)) {
        ClearWindow();
        pauseMs_ = kFirstPauseMs;
        return pauseMs_;
    }
    Learn(micros, bytes);
    return 0;
}

// --- The pace -----------------------------------------------------------------

PassPace::PassPace() {
    // Windows Vista and later; looked up, so that the library still loads on XP.
    if (const HMODULE kernel = ::GetModuleHandleA("kernel32.dll"))
        setInformation_ = reinterpret_cast<SetInformationByHandle>(
            reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "SetFileInformationByHandle")));
}

bool PassPace::BeforeRead() {
    const std::uint32_t pause = nextPauseMs_;
    nextPauseMs_ = 0;
    if (pause == 0) return !StopRequested();
    ++pauses_;
    const ULONGLONG began = ::GetTickCount();
    for (std::uint32_t slept = 0; slept < pause; slept += kPauseSliceMs) {
        if (StopRequested()) break;
        ::Sleep(kPauseSliceMs);
    }
    pausedMs_ += static_cast<DWORD>(::GetTickCount() - began);
    return !StopRequested();
}

void PassPace::ReadTook(std::uint64_t micros, std::uint64_t bytes) {
    nextPauseMs_ = gauge_.Judge(micros, bytes);
}

void PassPace::HintLowPriority(HANDLE file) const {
    if (!setInformation_) return;
    IoPriorityHint hint{kIoPriorityHintLow};
    const BOOL set = setInformation_(file, kFileIoPriorityHintInfo, &hint, sizeof hint);
    if (const auto observer = hintObserver.load(std::memory_order_relaxed))
        observer(file, set != FALSE, set ? 0 : ::GetLastError());
}

void PassPace::LogPauses() const {
    WriteLog("PreRead pauses: " + std::to_string(pauses_) + ", " + std::to_string(pausedMs_) + " ms in all");
}

}  // namespace prereader
