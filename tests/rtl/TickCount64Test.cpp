// The 64-bit tick count: on a system with GetTickCount64 it is that
// function's count; on XP it is GetTickCount extended across its wraps,
// which is shown here with readings handed to the extender, since a real
// wrap takes 49.7 days: in order on one thread, and from a shared count that
// many threads read at once right across a wrap, where each value must be
// exactly the reading it came from.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "rtl/TickCount64.h"

TEST(TickCount64, IsTheSystemsCountWhereItHasOne) {
    using Function = ULONGLONG(WINAPI*)();
    const auto system = reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetTickCount64")));
    ASSERT_NE(system, nullptr) << "this Windows has no GetTickCount64";
    ::SetLastError(12345);
    const std::uint64_t before = system();
    const std::uint64_t count = TickCount64();
    const std::uint64_t after = system();
    EXPECT_LE(before, count);
    EXPECT_LE(count, after);
    EXPECT_EQ(::GetLastError(), 12345u);
}

TEST(TickCountExtender, CountsEachWrapOfTheReadings) {
    struct Step {
        std::uint32_t reading;
        std::uint64_t expected;
    };
    const Step steps[] = {
        {0xFFFF0000u, 0x0'FFFF0000u},  // the first value is the reading itself
        {0xFFFF0000u, 0x0'FFFF0000u},  // the same reading again
        {0xFFFFFFFFu, 0x0'FFFFFFFFu},  // the last before the wrap
        {0x00000000u, 0x1'00000000u},  // the wrap
        {0x00000005u, 0x1'00000005u},  // on after it
        {0x80000000u, 0x1'80000000u},  // half the range in one step is no wrap
        {0x7FFFFFFFu, 0x2'7FFFFFFFu},  // nearly a whole range in one step is one
        {0x7FFFFFFFu, 0x2'7FFFFFFFu},  // and the same reading again
        {0x00000001u, 0x3'00000001u},  // a wrap after a long step
    };
    TickCountExtender extender;
    for (const Step& step : steps)
        EXPECT_EQ(extender.Now([&] { return step.reading; }), step.expected) << std::hex << step.reading;
}

TEST(TickCountExtender, ThreadsReadingAcrossAWrapEachGetTheirExactCount) {
    constexpr int kThreads = 8;
    constexpr int kReadsPerThread = 20000;
    // The shared count wraps after a quarter of the reads.
    constexpr std::uint64_t kStart = 0xFFFFFFFFull - kThreads * kReadsPerThread / 4;
    TickCountExtender extender;
    extender.Now([] { return static_cast<std::uint32_t>(kStart); });
    std::atomic<std::uint64_t> elapsed{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kReadsPerThread; ++i) {
                std::uint64_t exact = 0;
                const std::uint64_t count = extender.Now([&] {
                    exact = kStart + elapsed.fetch_add(1) + 1;
                    return static_cast<std::uint32_t>(exact);
                });
                if (count != exact) wrong.fetch_add(1);
                if (i % 256 == 0) std::this_thread::yield();
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(extender.Now([] { return static_cast<std::uint32_t>(kStart + kThreads * kReadsPerThread); }),
              kStart + kThreads * kReadsPerThread);
}
