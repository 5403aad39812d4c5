// A lock of one flag, for state that is held for a few instructions and
// almost never contended: a waiter yields its time slice instead of
// sleeping on a kernel object, and the lock costs one byte and nothing to
// create, so it can sit in every node of a document or in a constinit
// object that exists before any code of the library has run.
#pragma once

#include <atomic>
#include <thread>

class SpinLock {
public:
    constexpr SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void Lock() noexcept {
        while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void Unlock() noexcept { flag_.clear(std::memory_order_release); }

    // Holds the lock for its own lifetime.
    class Hold {
    public:
        explicit Hold(SpinLock& lock) noexcept : lock_(lock) { lock_.Lock(); }
        ~Hold() { lock_.Unlock(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        SpinLock& lock_;
    };

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};
