// The background service's timing: a scheduled event with a short plan runs
// on worker threads, as the prefetch manager's does, for a few intervals.
// Prints the schedule thread's cycles per interval (its wake-ups, counted at
// the clock it reads once per check), how late each run began against the
// time the schedule had given as due, and the CPU time the process spent
// meanwhile, which is all idle waiting: the runs do nothing.
//   service_bench.exe [SECONDS-PER-INTERVAL [INTERVALS]]   (default 60 3)
// Prints one line "CYCLES-PER-INTERVAL MAX-LATENESS-MS IDLE-CPU-MS RUNS".
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rtl/DateTime.h"
#include "rtl/Thread.h"
#include "scheduler/f_AllocateHWndUtils.h"
#include "scheduler/f_Scheduler.h"

namespace {

TDateTime SystemNow() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return TDateTime::EncodeDateTime(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                                     now.wMilliseconds);
}

// The system clock, counting per thread the bursts of reads that lie more
// than a few milliseconds apart: one burst is one cycle of a schedule
// thread, which checks the clock once per wake-up (and a few times more
// when it dispatches a run).
class CycleCounter {
public:
    TDateTime Read() {
        const TDateTime now = SystemNow();
        std::lock_guard<std::mutex> hold(lock_);
        Thread& thread = threads_[::GetCurrentThreadId()];
        if (thread.cycles == 0 || now.Milliseconds() - thread.lastRead > kSameCycleMs) ++thread.cycles;
        thread.lastRead = now.Milliseconds();
        return now;
    }
    // The schedule thread's: every other thread reads the clock once (a
    // worker, at the start of its run) or not at all.
    int MostCycles() {
        std::lock_guard<std::mutex> hold(lock_);
        int most = 0;
        for (const auto& [id, thread] : threads_) most = std::max(most, thread.cycles);
        return most;
    }

private:
    // The shortest wait between two checks is 50 ms.
    static constexpr std::int64_t kSameCycleMs = 20;
    struct Thread {
        int cycles = 0;
        std::int64_t lastRead = 0;
    };
    std::mutex lock_;
    std::map<DWORD, Thread> threads_;
};

// Each run notes when it began and when the schedule says the next is due.
class RunTimes {
public:
    void OnRun(TScheduledEvent& event) {
        const std::int64_t now = SystemNow().Milliseconds();
        std::lock_guard<std::mutex> hold(lock_);
        started_.push_back(now);
        nextDue_.push_back(event.Schedule().NextTime().Milliseconds());
    }
    // The largest delay of a run after the time the run before it saw as
    // due; the first run is immediate and has no due time.
    std::int64_t MaxLatenessMs() {
        std::lock_guard<std::mutex> hold(lock_);
        std::int64_t worst = 0;
        for (std::size_t i = 1; i < started_.size(); ++i)
            worst = std::max(worst, started_[i] - nextDue_[i - 1]);
        return worst;
    }
    std::size_t Runs() {
        std::lock_guard<std::mutex> hold(lock_);
        return started_.size();
    }

private:
    std::mutex lock_;
    std::vector<std::int64_t> started_;
    std::vector<std::int64_t> nextDue_;
};

std::uint64_t ProcessCpuMs() {
    FILETIME created{}, exited{}, kernel{}, user{};
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) / 10000;  // from 100 ns units
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int intervals = argc > 2 ? std::atoi(argv[2]) : 3;
    if (seconds <= 0 || intervals <= 0) {
        std::fprintf(stderr, "usage: service_bench [SECONDS-PER-INTERVAL [INTERVALS]]\n");
        return 2;
    }
    AllocateHWndUtils::Initialize();
    ThreadUnit::Initialize();
    CycleCounter counter;
    SetClockForTesting([&counter] { return counter.Read(); });

    RunTimes times;
    std::uint64_t cpuMs = 0;
    int cycles = 0;
    {
        TScheduledEvent event("ServiceBench");
        event.Schedule().SetEventPlan(std::to_string(seconds));
        event.OnScheduleEvent = TNotifyEvent::Of<&RunTimes::OnRun>(&times);
        event.SetDispatchMode(dmWorkerThread);
        const std::uint64_t cpuBefore = ProcessCpuMs();
        if (!event.Activate(true)) return 1;
        // A little past the last due time, so that its run is in.
        ::Sleep(static_cast<DWORD>(seconds * intervals * 1000 + 500));
        cpuMs = ProcessCpuMs() - cpuBefore;
        cycles = counter.MostCycles();
        event.Deactivate();
    }
    SetClockForTesting(nullptr);
    ThreadUnit::Finalize();
    AllocateHWndUtils::Finalize();

    std::printf("%.1f %lld %llu %u\n", static_cast<double>(cycles) / intervals,
                static_cast<long long>(times.MaxLatenessMs()), static_cast<unsigned long long>(cpuMs),
                static_cast<unsigned>(times.Runs()));
    return times.Runs() == static_cast<std::size_t>(intervals) + 1 ? 0 : 1;
}
