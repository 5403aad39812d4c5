// The helper threads of a pass's reads ahead, and the queue they share with
// the reading thread.
#include "prereader/ReadAhead.h"

#include <windows.h>

#include <atomic>
#include <utility>

#include "rtl/Thread.h"

namespace prereader {

namespace {

// A read that raised (out of memory for a path, say) did not happen: the
// reading thread reads that file itself.
constexpr unsigned long kNotRead = ~0ul;
// The semaphore's bound, far above what is ever owed: a release beyond the
// bound would fail whole, and the end's release must wake every helper.
constexpr LONG kMostWakes = 0x7fffffff;

}  // namespace

std::int64_t ReadClockTicks() {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

std::uint64_t ReadClockMicrosSince(std::int64_t began) {
    static const double ticksPerMicro = [] {
        LARGE_INTEGER frequency{};
        return ::QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0
                   ? static_cast<double>(frequency.QuadPart) / 1e6
                   : 0.0;
    }();
    const std::int64_t ticks = ReadClockTicks() - began;
    return ticksPerMicro > 0 && ticks > 0 ? static_cast<std::uint64_t>(static_cast<double>(ticks) / ticksPerMicro)
                                          : 0;
}

// The queue: the reads in the order they were started, the ones begun or
// done first (each helper takes the first that waits). Only the reading
// thread adds and removes reads; the helpers change a read's state and
// result, under the lock. Signals cost a call to the system each (a call to
// the server under Wine), so each is made only when someone waits for it.
class ReadAhead::Helpers {
public:
    explicit Helpers(const ReadFunction& read)
        : read_(read),
          readWaiting_(::CreateSemaphoreA(nullptr, 0, kMostWakes, nullptr)),
          readDone_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

    ~Helpers() {
        DropAll();
        {
            CriticalSectionLock lock(lock_);
            quit_ = true;
        }
        for (const std::unique_ptr<Helper>& helper : helpers_) helper->Terminate();
        ::ReleaseSemaphore(readWaiting_.Get(), static_cast<LONG>(helpers_.size()), nullptr);
        // Joined here, before the queue they use is gone.
        for (const std::unique_ptr<Helper>& helper : helpers_) ::WaitForSingleObject(helper->Handle(), INFINITE);
    }

    bool Valid() const { return readWaiting_ && readDone_; }
    std::size_t NotTaken() const { return reads_.size(); }

    bool Start(std::uint64_t ordinal, const std::string& path, std::uint64_t size, std::uint64_t maxBytes) {
        CriticalSectionLock lock(lock_);
        if (idle_ <= wakesOwed_ && helpers_.size() < kHelpers && !AddHelper() && helpers_.empty()) return false;
        reads_.push_back(Read{ordinal, path, size, maxBytes, Read::State::waiting, AheadRead{}});
        ++waitingReads_;
        if (idle_ > wakesOwed_) {
            ++wakesOwed_;
            ::ReleaseSemaphore(readWaiting_.Get(), 1, nullptr);
        }
        return true;
    }

    std::optional<AheadRead> Take(std::uint64_t ordinal) {
        CriticalSectionLock lock(lock_);
        while (!reads_.empty() && reads_.front().ordinal <= ordinal) {
            Read& front = reads_.front();
            if (front.state == Read::State::waiting && front.ordinal < ordinal) {
                reads_.pop_front();
                --waitingReads_;
                continue;
            }
            if (front.state != Read::State::done) {
                WaitForADoneRead();
                continue;
            }
            const bool wanted = front.ordinal == ordinal && front.result.error != kNotRead;
            std::optional<AheadRead> result;
            if (wanted) result = std::move(front.result);
            const bool itsTurn = front.ordinal == ordinal;
            reads_.pop_front();
            if (itsTurn) return result;
        }
        return std::nullopt;
    }

    void DropAll() {
        CriticalSectionLock lock(lock_);
        while (!reads_.empty() && reads_.back().state == Read::State::waiting) {
            reads_.pop_back();
            --waitingReads_;
        }
        while (!reads_.empty()) {
            if (reads_.front().state == Read::State::done)
                reads_.pop_front();
            else
                WaitForADoneRead();
        }
    }

private:
    struct Read {
        enum class State : unsigned char { waiting, begun, done };
        std::uint64_t ordinal;
        std::string path;
        std::uint64_t size;
        std::uint64_t maxBytes;
        State state = State::waiting;
        AheadRead result;
    };

    class Helper final : public TThread {
    public:
        explicit Helper(Helpers& helpers) : TThread(false), helpers_(helpers) { Start(); }

    private:
        void Execute() override { helpers_.Serve(); }
        Helpers& helpers_;
    };

    // Under the lock. False when the system refused the thread.
    bool AddHelper() {
        try {
            helpers_.push_back(std::make_unique<Helper>(*this));
            return true;
        } catch (...) {
            return false;
        }
    }

    // Under the lock, which it leaves while it waits. A read of a cached
    // file is done within a few dozen microseconds, where the signal and
    // the wait would cost two calls to the system (to the server under
    // Wine, as much as the read itself): so the reading thread first
    // watches the count of reads done for a short while, and only then
    // sleeps.
    void WaitForADoneRead() {
        const std::size_t doneBefore = readsDone_.load();
        lock_.Leave();
        const bool seen = WatchFor([&] { return readsDone_.load() != doneBefore; });
        lock_.Enter();
        if (seen || readsDone_.load() != doneBefore) return;
        readerWaits_ = true;
        lock_.Leave();
        ::WaitForSingleObject(readDone_.Get(), INFINITE);
        lock_.Enter();
    }

    // A helper's body: the first waiting read, one after another, until the end.
    void Serve() {
        ReadBuffer buffer;
        CriticalSectionLock lock(lock_);
        while (!quit_) {
            Read* next = nullptr;
            for (Read& read : reads_)
                if (read.state == Read::State::waiting) {
                    next = &read;
                    break;
                }
            if (!next) {
                // The next read is often started a moment later: looked for
                // again a few times before the helper sleeps, which would
                // cost the reading thread a signal to wake it.
                if (LookForAWaitingRead()) continue;
                ++idle_;
                lock_.Leave();
                ::WaitForSingleObject(readWaiting_.Get(), INFINITE);
                lock_.Enter();
                --idle_;
                if (wakesOwed_ != 0) --wakesOwed_;
                continue;
            }
            next->state = Read::State::begun;
            --waitingReads_;
            lock_.Leave();
            AheadRead result;
            try {
                result = read_(next->path, next->size, next->maxBytes, buffer);
            } catch (...) {
                result = AheadRead{};
                result.error = kNotRead;
            }
            lock_.Enter();
            next->result = std::move(result);
            next->state = Read::State::done;
            ++readsDone_;
            if (readerWaits_) {
                readerWaits_ = false;
                ::SetEvent(readDone_.Get());
            }
        }
    }

    // Under the lock, which it leaves while it watches: true once a read
    // waits or the helpers are to end. The next read is often started a
    // moment later, and a helper asleep costs the reading thread a signal.
    bool LookForAWaitingRead() {
        lock_.Leave();
        WatchFor([&] { return waitingReads_.load() != 0 || quit_.load(); });
        lock_.Enter();
        return waitingReads_.load() != 0 || quit_.load();
    }

    // Spins until seen() is true or the watch is over; true when it was seen.
    template <typename Seen>
    static bool WatchFor(const Seen& seen) {
        const std::int64_t began = ReadClockTicks();
        for (unsigned look = 0;; ++look) {
            if (seen()) return true;
            if (look % 64 == 63) {
                if (ReadClockMicrosSince(began) >= kWatchMicros) return false;
                ::SwitchToThread();
            } else {
                YieldProcessor();
            }
        }
    }

    // About what a small cached file's read takes under Wine.
    static constexpr std::uint64_t kWatchMicros = 200;

    const ReadFunction& read_;
    CriticalSection lock_;
    // Changed under the lock, read while watching without it.
    std::atomic<std::size_t> readsDone_{0};     // reads done since the start
    std::atomic<std::size_t> waitingReads_{0};  // reads no helper has begun
    std::deque<Read> reads_;
    std::vector<std::unique_ptr<Helper>> helpers_;
    unsigned idle_ = 0;       // helpers waiting for a read
    unsigned wakesOwed_ = 0;  // of them, woken and not yet up
    bool readerWaits_ = false;
    std::atomic<bool> quit_{false};
    UniqueKernelHandle readWaiting_;  // semaphore: a read waits for a helper
    UniqueEventHandle readDone_;      // auto reset: a read is done and the reading thread waits
};

ReadAhead::ReadAhead(ReadFunction read) : read_(std::move(read)) {}

ReadAhead::~ReadAhead() = default;

unsigned ReadAhead::InFlight() const {
    return helpers_ ? static_cast<unsigned>(helpers_->NotTaken()) : 0;
}

bool ReadAhead::Start(std::uint64_t ordinal, const std::string& path, std::uint64_t size, std::uint64_t maxBytes) {
    if (helpersRefused_) return false;
    if (!helpers_) {
        helpers_ = std::make_unique<Helpers>(read_);
        if (!helpers_->Valid()) {
            helpers_.reset();
            helpersRefused_ = true;
            return false;
        }
    }
    if (helpers_->Start(ordinal, path, size, maxBytes)) return true;
    helpersRefused_ = true;
    return false;
}

std::optional<AheadRead> ReadAhead::Take(std::uint64_t ordinal) {
    return helpers_ ? helpers_->Take(ordinal) : std::nullopt;
}

void ReadAhead::DropAll() {
    if (helpers_) helpers_->DropAll();
}

}  // namespace prereader
