// The spin lock keeps threads out of each other's way: a read-modify-write
// made under it, with a yield in the middle to let the others in, loses no
// update however the threads interleave.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "rtl/SpinLock.h"

TEST(SpinLock, NoUpdateIsLostUnderContention) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    SpinLock lock;
    long counter = 0;  // plain on purpose: only the lock orders the threads
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                SpinLock::Hold hold(lock);
                const long seen = counter;
                if (i % 64 == 0) std::this_thread::yield();
                counter = seen + 1;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}
