#include "scheduler/ScheduleThread.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "log/SimpleLog.h"
#include "rtl/Exceptions.h"
#include "scheduler/EventShare.h"
#include "scheduler/IntervalMeter.h"
#include "scheduler/ScheduledEvent.h"
#include "scheduler/UserWindowApi.h"

namespace {

constexpr std::int64_t kShortestWait = 50;       // ms
constexpr std::int64_t kLongestWait = 86400000;  // one day

unsigned long ThisThread() {
    return ::GetCurrentThreadId();
}

std::int64_t MillisecondsBetween(TDateTime a, TDateTime b) {
    return std::llabs(a.Milliseconds() - b.Milliseconds());
}

// The schedule threads their events gave up waiting for, until they end.
// One that has not quite ended when the module is unloaded (in a DLL, only
// the one whose end gave back the last reference) is left, not waited for.
struct RetiredThreads {
    CriticalSection lock;
    std::vector<std::unique_ptr<TScheduleThread>> threads;
    ~RetiredThreads() {
        for (auto& thread : threads)
            if (::WaitForSingleObject(thread->Handle(), 0) != WAIT_OBJECT_0) (void)thread.release();
    }
} retired;

}  // namespace

void TScheduleThread::Retire(std::unique_ptr<TScheduleThread> thread) {
    FreeRetired();
    CriticalSectionLock lock(retired.lock);
    retired.threads.push_back(std::move(thread));
}

void TScheduleThread::FreeRetired() {
    std::vector<std::unique_ptr<TScheduleThread>> ended;
    {
        CriticalSectionLock lock(retired.lock);
        auto& threads = retired.threads;
        const auto firstEnded = std::stable_partition(threads.begin(), threads.end(), [](const auto& thread) {
            return ::WaitForSingleObject(thread->Handle(), 0) != WAIT_OBJECT_0;
        });
        std::move(firstEnded, threads.end(), std::back_inserter(ended));
        threads.erase(firstEnded, threads.end());
    }
    // Freed outside the lock; each has ended, so none is waited for.
}

TScheduleThread::TScheduleThread(std::shared_ptr<EventShare> share, TDispatchMode mode, bool firstCheck,
                                 UniqueEventHandle wakeEvent, HWND window)
    : TThread(false),
      Share_(std::move(share)),
      DispatchMode_(mode),
      WakeEvent_(std::move(wakeEvent)),
      WindowHandle_(window),
      FirstCheck_(firstCheck) {
    TSchedule& schedule = Share_->Schedule();
    Resolution_ = MillisecondsBetween(schedule.NextTime(), Now());
    if (FirstCheck_ && Now() < schedule.StartTime()) {
        schedule.CheckSchedule(FirstCheck_);  // moves the next time to the start time
        Resolution_ = MillisecondsBetween(schedule.NextTime(), Now());
    }
}

void TScheduleThread::Execute() {
    // The end notice waits until the main thread takes it, which it does
    // only while it waits inside the library: one with nothing to do would
    // hold this thread, and whoever joins it elsewhere (a single pass whose
    // worker the system refused), for as long as the main thread is away.
    // Decided as the body ends, by error or not, on the state it ended in.
    const ScopeExit dropIdleEndNotice([this] {
        if (!Share_->EndNoticeWanted()) SetOnTerminate(nullptr);
    });
    WriteLog(Format("[%lu]TScheduleThread.Execut begin", ThisThread()));
    TSchedule& schedule = Share_->Schedule();
    while (!Terminated()) {
        const TIntervalMeter meter;
        Resolution_ /= 2;
        schedule.CheckSchedule(FirstCheck_);
        const TScheduleState state = schedule.State();
        if (state == ssExpired) break;
        if (state == ssTriggered || state == ssInvalid) {
            if (!Share_->RunHandlerSet()) throw Exception("OnSchedule is not defined");
            const TDateTime now = Now();
            Resolution_ = MillisecondsBetween(schedule.NextTime(), now) / 2;
            WriteLog(Format("[%lu]OnScheduleEvent: Resolution:%lld %s %s", ThisThread(),
                            static_cast<long long>(Resolution_), now.ToString().c_str(),
                            schedule.NextTime().ToString().c_str()));
            Dispatch();
            if (state == ssInvalid) break;
        }
        std::int64_t wait =
            std::clamp(Resolution_, kShortestWait, kLongestWait) - meter.ElapsedMilliseconds();
        if (wait > schedule.InitialResolution()) {
            WriteLog(Format("[%lu]TScheduleThread.Execut WaitTime:%lld > InitialResolution:%lld",
                            ThisThread(), static_cast<long long>(wait),
                            static_cast<long long>(schedule.InitialResolution())));
            schedule.ResetSchedule();
            // A plan without a next time gives a resolution of centuries; no
            // wait is longer than a day.
            wait = std::min(schedule.InitialResolution() / 2, kLongestWait);
            // The approach starts again from the new distance: halving the
            // old one would re-base again on every cycle, pushing the next
            // time ahead each time, until it had shrunk below the new one.
            Resolution_ = wait;
            WriteLog(Format("[%lu]TScheduleThread.Execut ResetSchedule WaitTime:%lld InitialResolution:%lld",
                            ThisThread(), static_cast<long long>(wait),
                            static_cast<long long>(schedule.InitialResolution())));
        }
        const DWORD result = ::WaitForSingleObject(WakeEvent_.Get(), wait < 0 ? 0 : static_cast<DWORD>(wait));
        if (result != WAIT_TIMEOUT) {
            WriteLog(Format("[%lu]WaitStatus <> WAIT_TIMEOUT", ThisThread()));
            Terminate();
            break;
        }
    }
}

void TScheduleThread::Dispatch() {
    switch (DispatchMode_) {
        case dmWorkerThread:
            WriteLog(Format("[%lu]TWorkerThread.Create", ThisThread()));
            Share_->StartWorker();
            break;
        case dmMainThread: {
            const std::shared_ptr<EventShare> share = Share_;
            Synchronize(
                [share] { share->RunWaitedCall([](TScheduledEvent& event) { event.ExecuteEvent(); }); });
            break;
        }
        case dmWindowMessage:
            user32::PostMessageA(WindowHandle_, TScheduledEvent::kExecuteMessage, 0, 0);
            break;
        default:
            break;
    }
}

// --- TWorkerThread ------------------------------------------------------------

TWorkerThread::TWorkerThread(std::shared_ptr<EventShare> share) : TThread(true), Share_(std::move(share)) {}

std::unique_ptr<TWorkerThread> TWorkerThread::Create(std::shared_ptr<EventShare> share) {
    return std::unique_ptr<TWorkerThread>(new TWorkerThread(std::move(share)));
}

TWorkerThread::~TWorkerThread() {
    Share_->WorkerEnded(this);
}

void TWorkerThread::Execute() {
    WriteLog(Format("[%lu]TWorkerThread.Execute", ThisThread()));
    // Set while the event lives: its destruction joins every worker it let
    // start, and a run that destroys it looks again after its handler.
    if (TScheduledEvent* event = Share_->Event()) event->ExecuteEvent();
}
