#include "prereader/ListLookAhead.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "rtl/Handles.h"
#include "rtl/StopRequest.h"
#include "rtl/Thread.h"

namespace prereader {

namespace {

// Steps handed over at a time: the first one alone, so that the reads start
// as soon as a file is found, then twice as many each time up to a batch
// large enough that the lock is taken rarely.
constexpr std::size_t kBatch = 32;
// Steps found and not yet taken, at most: beyond it the interpretation waits
// for the reads, so that a huge listing is not held twice.
constexpr std::size_t kMostWaiting = 4096;
// How long either side sleeps before it looks at a stop request again.
constexpr DWORD kPollMs = 10;

}  // namespace

// The thread, and what it shares with the reading side under its lock.
class ListLookAhead::Worker : public TThread, private ReadStepSink {
public:
    explicit Worker(Interpretation interpret)
        : TThread(false),
          interpret_(std::move(interpret)),
          stepsReady_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)),
          spaceFree_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
        if (!stepsReady_ || !spaceFree_) throw EThread("Thread creation error: no event");
        Start();
    }

    ~Worker() override {
        Terminate();
        ::SetEvent(spaceFree_.Get());
        // Joined here, before the members the thread uses are gone.
        ::WaitForSingleObject(Handle(), INFINITE);
    }

    bool Next(std::vector<ReadStep>& batch) {
        batch.clear();
        for (;;) {
            {
                CriticalSectionLock lock(lock_);
                if (!waiting_.empty()) {
                    batch.swap(waiting_);
                    // Only a full hand-over can have the interpretation waiting.
                    if (batch.size() >= kMostWaiting) ::SetEvent(spaceFree_.Get());
                    return true;
                }
                if (finished_) return false;
            }
            if (StopRequested()) {
                Terminate();
                ::SetEvent(spaceFree_.Get());
                return false;
            }
            ::WaitForSingleObject(stepsReady_.Get(), kPollMs);
        }
    }

    std::exception_ptr Error() const {
        CriticalSectionLock lock(lock_);
        return error_;
    }

private:
    void Execute() override {
        std::exception_ptr error;
        try {
            interpret_(*this);
            HandOver();
        } catch (...) {
            error = std::current_exception();
        }
        CriticalSectionLock lock(lock_);
        error_ = error;
        finished_ = true;
        ::SetEvent(stepsReady_.Get());
    }

    void Take(ReadStep&& step) override {
        found_.push_back(std::move(step));
        if (found_.size() >= batch_) {
            HandOver();
            batch_ = std::min(batch_ * 2, kBatch);
        }
    }
    void LineDone() override { HandOver(); }
    bool Streams() const override { return true; }

    // Moves what was found to the reading side, waiting while it has much
    // to read still. Dropped when the reading side has stopped.
    void HandOver() {
        if (found_.empty()) return;
        for (;;) {
            if (StopRequested()) {
                found_.clear();
                return;
            }
            {
                CriticalSectionLock lock(lock_);
                if (waiting_.size() < kMostWaiting) {
                    // Only with nothing waiting can the reading side be
                    // waiting: a signal costs a call to the system, and a
                    // list of file entries hands over after every line.
                    const bool readerMayWait = waiting_.empty();
                    if (readerMayWait)
                        waiting_.swap(found_);
                    else
                        for (ReadStep& step : found_) waiting_.push_back(std::move(step));
                    found_.clear();
                    if (readerMayWait) ::SetEvent(stepsReady_.Get());
                    return;
                }
            }
            ::WaitForSingleObject(spaceFree_.Get(), kPollMs);
        }
    }

    const Interpretation interpret_;
    std::vector<ReadStep> found_;  // the thread's own, not yet handed over
    std::size_t batch_ = 1;        // found_ is handed over at this size

    mutable CriticalSection lock_;
    std::vector<ReadStep> waiting_;  // handed over, not yet taken
    bool finished_ = false;
    std::exception_ptr error_;
    UniqueEventHandle stepsReady_;  // auto reset: steps or the end arrived
    UniqueEventHandle spaceFree_;   // auto reset: the reading side took steps
};

ListLookAhead::ListLookAhead(Interpretation interpret) : worker_(std::make_unique<Worker>(std::move(interpret))) {}

ListLookAhead::~ListLookAhead() = default;

bool ListLookAhead::Next(std::vector<ReadStep>& batch) {
    return worker_->Next(batch);
}

std::exception_ptr ListLookAhead::Error() const {
    return worker_->Error();
}

}  // namespace prereader
