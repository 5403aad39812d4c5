// The once flag: of threads that all ask first at the same moment, one runs
// the set-up and the others wait for it and see what it wrote; a set-up that
// raises is tried again by the next caller, and a reset flag runs it anew.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rtl/Handles.h"
#include "rtl/Once.h"

TEST(OnceFlag, ConcurrentFirstCallersRunTheSetUpOnceAndAllSeeItsResult) {
    constexpr int kThreads = 8;
    OnceFlag once;
    UniqueEventHandle start(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::atomic<int> runs{0};
    int value = 0;  // plain on purpose: only the flag orders the threads
    std::vector<int> seen(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ::WaitForSingleObject(start.Get(), INFINITE);
            once.Call([&] {
                ++runs;
                ::Sleep(50);  // long enough for the others to arrive and wait
                value = 42;
            });
            seen[t] = value;
        });
    ::SetEvent(start.Get());
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(seen, std::vector<int>(kThreads, 42));
    EXPECT_TRUE(once.Done());
}

TEST(OnceFlag, AFailedSetUpIsTriedAgainAndAResetFlagRunsItAnew) {
    OnceFlag once;
    int runs = 0;
    EXPECT_THROW(once.Call([&] {
        ++runs;
        throw std::runtime_error("refused");
    }),
                 std::runtime_error);
    EXPECT_FALSE(once.Done());
    once.Call([&] { ++runs; });
    once.Call([&] { ++runs; });
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(once.Done());

    once.Reset();
    EXPECT_FALSE(once.Done());
    once.Call([&] { ++runs; });
    once.Call([&] { ++runs; });
    EXPECT_EQ(runs, 3);
}
