// A background pass gives way to other readers of its disk: the gauge that
// judges its reads against what they should take, and the pass itself, on a
// thread of its own over real files, held back while another reader makes
// its reads slow, going on when that reader stops, and ended at once by a
// stop request in the middle of a pause. The disk under Wine is served from
// memory, so a competing reader cannot slow the pass down here; the read
// seam stands in for the disk's time (a few milliseconds a file, more while
// "another reader" is busy).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PreReaderTestSupport.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/PassPace.h"
#include "prereader/PreReadTesting.h"
#include "rtl/StopRequest.h"

namespace {

using prereader::ProgressGauge;

// --- The gauge ------------------------------------------------------------------

struct Disk {
    double accessMicros;
    double bytesPerSecond;
    std::uint64_t Micros(std::uint64_t bytes, double extraMicros = 0) const {
        return static_cast<std::uint64_t>(accessMicros + static_cast<double>(bytes) * 1e6 / bytesPerSecond +
                                          extraMicros);
    }
};
const Disk kSpinning{8000, 150e6};
const Disk kSsd{100, 550e6};
const Disk kCached{80, 2e9};

// Files of every size a product holds, small to large, in a mixed order.
const std::uint64_t kSizes[] = {0, 4096, 61440, 307200, 1048576, 5242880, 700, 41943040, 12288, 2097152};

TEST(ProgressGaugeTest, ReadsAtTheDisksOwnPaceNeverPauseWhateverTheirSize) {
    struct Case {
        const char* name;
        Disk disk;
        double jitterMicros;  // added to every third read
    };
    const Case cases[] = {
        {"a spinning disk", kSpinning, 1500},
        {"an SSD", kSsd, 400},
        {"files in the cache, with Wine's scheduling hiccups", kCached, 700},
    };
    for (const Case& c : cases) {
        ProgressGauge gauge;
        for (int i = 0; i < 400; ++i) {
            const std::uint64_t bytes = kSizes[i % std::size(kSizes)];
            const std::uint64_t micros = c.disk.Micros(bytes, i % 3 == 0 ? c.jitterMicros : 0);
            ASSERT_EQ(gauge.Judge(micros, bytes), 0u)
                << c.name << ", read " << i << " of " << bytes << " bytes";
        }
    }
    // A product started once since the last pass: a third of its files in
    // the cache, the rest on the spinning disk, where every third file
    // needs a second seek.
    ProgressGauge gauge;
    for (int i = 0; i < 400; ++i) {
        const std::uint64_t bytes = kSizes[i % std::size(kSizes)];
        const Disk& disk = i % 3 == 0 ? kCached : kSpinning;
        const double secondSeek = i % 3 == 1 ? kSpinning.accessMicros : 0;
        ASSERT_EQ(gauge.Judge(disk.Micros(bytes, secondSeek), bytes), 0u)
            << "cached and uncached, read " << i;
    }
}

TEST(ProgressGaugeTest, ASlowdownThatLastsPausesDoublingToTheLongestAndANormalReadEndsIt) {
    ProgressGauge gauge;
    for (int i = 0; i < 30; ++i) {
        const std::uint64_t bytes = kSizes[i % std::size(kSizes)];
        ASSERT_EQ(gauge.Judge(kSpinning.Micros(bytes), bytes), 0u);
    }
    // Each request of ours (128 KiB at most) now waits behind one of
    // another reader: an access and a 128 KiB transfer more.
    const double behind = kSpinning.accessMicros + 131072 * 1e6 / kSpinning.bytesPerSecond;
    const auto behindAll = [behind](std::uint64_t bytes) {
        return behind * static_cast<double>(std::max<std::uint64_t>(1, (bytes + 131071) / 131072));
    };
    std::vector<std::uint32_t> pauses;
    for (int i = 0; i < 300; ++i) {
        const std::uint64_t bytes = kSizes[i % std::size(kSizes)];
        pauses.push_back(gauge.Judge(kSpinning.Micros(bytes, behindAll(bytes)), bytes));
    }
    const auto first =
        std::find_if(pauses.begin(), pauses.end(), [](std::uint32_t pause) { return pause != 0; });
    ASSERT_LE(first - pauses.begin(), 3) << "one window of slow reads makes a slowdown";
    EXPECT_EQ(std::vector<std::uint32_t>(first, first + 6),
              std::vector<std::uint32_t>({200, 400, 800, 1600, 1600, 1600}))
        << "then each further slow read doubles the pause";
    EXPECT_EQ(pauses.back(), ProgressGauge::kLongestPauseMs)
        << "a slowdown that lasts does not become what the gauge takes for normal";
    EXPECT_EQ(gauge.Judge(kCached.Micros(4096), 4096), 0u) << "a file from the cache says nothing";
    EXPECT_EQ(gauge.Judge(kSpinning.Micros(4096, behind), 4096), ProgressGauge::kLongestPauseMs)
        << "so the slowdown goes on where it was";
    EXPECT_EQ(gauge.Judge(kSpinning.Micros(4096), 4096), 0u) << "a normal read ends the pauses";
    std::vector<std::uint32_t> again;
    for (int i = 0; i < 4; ++i) again.push_back(gauge.Judge(kSpinning.Micros(4096, behind), 4096));
    EXPECT_EQ(again, std::vector<std::uint32_t>({0, 0, 0, ProgressGauge::kFirstPauseMs}))
        << "and a new slowdown takes a window of slow reads again";
}

TEST(ProgressGaugeTest, LargeReadsThatShareTheTransferWithAnotherReaderAreSlow) {
    ProgressGauge gauge;
    const std::uint64_t large = 8 * 1048576;
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(gauge.Judge(kSpinning.Micros(i % 2 ? large : 4096), i % 2 ? large : 4096), 0u);
    // Half the bandwidth: the other reader's transfers interleave with ours.
    const double shared = static_cast<double>(large) * 1e6 / kSpinning.bytesPerSecond;
    std::uint32_t pause = 0;
    int reads = 0;
    while (pause == 0 && reads < 20) {
        pause = gauge.Judge(kSpinning.Micros(large, shared), large);
        ++reads;
    }
    EXPECT_EQ(pause, ProgressGauge::kFirstPauseMs);
    EXPECT_LE(reads, 4) << "within one window of such reads";
}

// --- A background pass over real files -----------------------------------------

// The disk's time, through the read seam: every read that returns data
// sleeps normalMs, or competingMs while another reader is said to be busy,
// and the moment of each is kept.
std::atomic<bool> competing{false};
std::atomic<int> readsDone{0};
constexpr DWORD kNormalMs = 3;
constexpr DWORD kCompetingMs = 20;
void DiskTime(std::uint32_t, std::uint32_t returned) {
    if (returned == 0) return;
    ::Sleep(competing.load() ? kCompetingMs : kNormalMs);
    ++readsDone;
}

// The hint a handle holds, asked of the system where it can tell (the file
// information class 43 of NtQueryInformationFile); -1 where it cannot.
long HintOnHandle(HANDLE file) {
    using Query = LONG(WINAPI*)(HANDLE, void*, void*, ULONG, int);
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
    ULONG_PTR status[2] = {};
    int hint = -1;
    if (!query || query(file, status, &hint, sizeof hint, 43) < 0) return -1;
    return hint;
}

std::atomic<int> hintsAsked{0};
std::atomic<int> hintsSet{0};
std::atomic<int> hintsSeenLow{0};
std::atomic<int> hintsNotTold{0};
std::atomic<unsigned long> hintError{0};
void CountHint(void* file, bool set, unsigned long error) {
    ++hintsAsked;
    if (set)
        ++hintsSet;
    else
        hintError.store(error);
    const long held = HintOnHandle(file);
    if (held == -1)
        ++hintsNotTold;
    else if (held == 1)
        ++hintsSeenLow;  // IoPriorityHintLow
}

class BackgroundPassTest : public ::testing::Test {
protected:
    static constexpr int kFiles = 60;

    void SetUp() override {
        ASSERT_GE(GetOSVersion(), 6.0) << "these cases need the read-through path";
        competing = false;
        readsDone = 0;
        hintsAsked = hintsSet = 0;
        prereader_testing::SetReadObserver(&DiskTime);
        prereader_testing::SetIoHintObserver(&CountHint);
        product = folder.MakeFolder("Prod");
        for (int i = 0; i < kFiles; ++i)
            folder.WriteFile("Prod/f" + std::to_string(100 + i) + ".dll", std::string(4096, 'x'));
    }
    void TearDown() override {
        prereader_testing::SetReadObserver(nullptr);
        prereader_testing::SetIoHintObserver(nullptr);
    }

    // The pass on a thread of its own whose stop flag is stop, as the
    // service's worker threads have it.
    std::thread StartPass(PassPriority priority) {
        return std::thread([this, priority] {
            const StopRequestScope scope(stop);
            const PreReadPassScope share(LocalFixedDriveTest(), priority);
            PreReadImageFromPF(pretest::ListOf({"%BINHOME%\\*"}), product);
        });
    }
    static void WaitForReads(int reads) {
        for (int i = 0; i < 2000 && readsDone.load() < reads; ++i) ::Sleep(2);
    }

    pretest::FixtureFolder folder;
    std::string product;
    std::atomic<bool> stop{false};
};

TEST_F(BackgroundPassTest, IsHeldBackWhileAnotherReaderCompetesAndGoesOnWhenItStops) {
    struct Case {
        const char* name;
        PassPriority priority;
        bool heldBack;
    };
    const Case cases[] = {
        {"a service pass gives way", ppBackground, true},
        {"a pass someone waits for reads on", ppWaitedFor, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        competing = false;
        readsDone = 0;
        const pretest::LogCapture log;
        std::thread pass = StartPass(c.priority);
        WaitForReads(12);
        competing = true;
        const int before = readsDone.load();
        ::Sleep(1500);
        const int whileCompeting = readsDone.load() - before;
        competing = false;
        const DWORD stopped = ::GetTickCount();
        pass.join();
        const DWORD ended = ::GetTickCount();
        if (c.heldBack) {
            // Unregulated it would have read all 48 files left (20 ms each)
            // in the second and a half; with a few slow reads to find the
            // slowdown, then pauses of 200, 400 and 800 ms, a handful.
            EXPECT_LE(whileCompeting, 14);
            EXPECT_LE(ended - stopped, ProgressGauge::kLongestPauseMs + 700u)
                << "at most one pause after the other reader stopped, then the rest at full speed";
        } else {
            EXPECT_EQ(whileCompeting, kFiles - before);
        }
        EXPECT_EQ(readsDone.load(), kFiles) << "the pass always finishes";
        int pauseLines = 0;
        for (const std::string& message : log.Messages()) {
            if (message.rfind("PreRead pauses: ", 0) != 0) continue;
            ++pauseLines;
            unsigned pauses = 0, ms = 0;
            ASSERT_EQ(std::sscanf(message.c_str(), "PreRead pauses: %u, %u ms in all", &pauses, &ms), 2)
                << message;
            EXPECT_GE(pauses, 3u) << message;
            EXPECT_GE(ms, 300u) << message;
        }
        EXPECT_EQ(pauseLines, c.priority == ppBackground ? 1 : 0) << "one line per service pass";
    }
}

TEST_F(BackgroundPassTest, AStopDuringAPauseEndsItAtOnce) {
    std::thread pass = StartPass(ppBackground);
    WaitForReads(12);
    competing = true;
    // Once the pauses have grown to 400 ms and more, a read count that
    // stands still for 150 ms means the pass is in the middle of one.
    WaitForReads(readsDone.load() + 4);
    int seen = readsDone.load();
    for (int i = 0; i < 400; ++i) {
        ::Sleep(150);
        if (readsDone.load() == seen) break;
        seen = readsDone.load();
    }
    ASSERT_LT(seen, kFiles) << "the pass is held in a pause, not done";
    const DWORD asked = ::GetTickCount();
    stop = true;
    pass.join();
    EXPECT_LE(::GetTickCount() - asked, 100u) << "the pause ends at the stop, not when it would have";
    EXPECT_EQ(readsDone.load(), seen) << "and no file is read after it";
}

TEST_F(BackgroundPassTest, EachHandleOfAServicePassGetsTheLowIoPriorityHint) {
    for (const PassPriority priority : {ppBackground, ppWaitedFor}) {
        hintsAsked = hintsSet = hintsSeenLow = hintsNotTold = 0;
        readsDone = 0;
        StartPass(priority).join();
        ASSERT_EQ(readsDone.load(), kFiles);
        EXPECT_EQ(hintsAsked.load(), priority == ppBackground ? kFiles : 0);
        // Where the system tells what a handle holds, it holds the hint.
        EXPECT_EQ(hintsSeenLow.load() + hintsNotTold.load(), hintsAsked.load());
        std::printf("the system %s the hint on %d handles (error %lu), and told it back on %d\n",
                    hintsSet.load() == hintsAsked.load() ? "took" : "refused", hintsAsked.load(),
                    hintError.load(), hintsSeenLow.load());
    }
}

}  // namespace
