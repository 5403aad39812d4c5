// A set-up that runs once, however many threads ask for it first at the same
// moment. The system's own one-time initialisation arrived with Vista and
// the library also runs on XP, so this is a flag read without a lock once the
// set-up is done, and before that a critical section the first callers queue
// on: the one that enters first runs the set-up, the others block (they do
// not spin) until it has finished and then find it done. A set-up that
// raises leaves the flag clear and its error goes to its caller; the next
// caller tries again.
#pragma once

#include <atomic>
#include <utility>

#include "rtl/Handles.h"

class OnceFlag {
public:
    OnceFlag() = default;
    OnceFlag(const OnceFlag&) = delete;
    OnceFlag& operator=(const OnceFlag&) = delete;

    // Runs setUp unless a call has already completed. When Call returns,
    // whatever the set-up wrote is visible to the calling thread.
    template <typename SetUp>
    void Call(SetUp&& setUp) {
        if (done_.load(std::memory_order_acquire)) return;
        CriticalSectionLock lock(lock_);
        if (done_.load(std::memory_order_relaxed)) return;
        std::forward<SetUp>(setUp)();
        done_.store(true, std::memory_order_release);
    }

    bool Done() const { return done_.load(std::memory_order_acquire); }

    // Lets the next Call run the set-up again. It takes no lock, so that a
    // unit's unload may call it under the loader lock even when a thread
    // ended by force still held the critical section; the caller makes sure
    // that no thread is in Call meanwhile.
    void Reset() noexcept { done_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> done_{false};
    CriticalSection lock_;
};
