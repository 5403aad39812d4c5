/*
 * Waits for each due time of an event and starts its runs. The schedule thread loops over check,
 * dispatch and wait; the wait is derived from the distance to the next time and is cut short when
 * the wake event is signalled. The loop ends on expiry, after the last run of a plan with no later
 * time, or on a stop request. The schedule must have been reset before the thread is constructed,
 * because the first distance is taken from its next time.
 */
#include "scheduler/ScheduleThread.h"

#include <algorithm>
#include <cstdlib>

#include "log/SimpleLog.h"
#include "rtl/Exceptions.h"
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

}  // namespace

TScheduleThread::TScheduleThread(TScheduledEvent& event, bool firstCheck, HANDLE wakeEvent, HWND window)
    : TThread(false), Event_(event), WakeEvent_(wakeEvent), WindowHandle_(window), FirstCheck_(firstCheck) {
    TSchedule& schedule = event.Schedule();
    Resolution_ = MillisecondsBetween(schedule.NextTime(), Now());
    if (FirstCheck_ && Now() < schedule.StartTime()) {
        // This uses up the first check, so Execute waits for the start time instead of triggering
        // at once.
        schedule.CheckSchedule(FirstCheck_);  // moves the next time to the start time
        Resolution_ = MillisecondsBetween(schedule.NextTime(), Now());
    }
}

void TScheduleThread::Execute() {
    WriteLog(Format("[%lu]TScheduleThread.Execut begin", ThisThread()));
    TSchedule& schedule = Event_.Schedule();
    while (!Terminated()) {
        const TIntervalMeter meter;
        // Each wait covers about half of what is left, so errors in long waits are corrected on
        // the way: 8000 ms ahead gives waits of 4000, 2000, 1000 and so on, down to the shortest
        // wait.
        Resolution_ /= 2;
        schedule.CheckSchedule(FirstCheck_);
        const TScheduleState state = schedule.State();
        if (state == ssExpired) break;
        if (state == ssTriggered || state == ssInvalid) {
            if (!Event_.OnScheduleEvent.IsSet()) throw Exception("OnSchedule is not defined");
            const TDateTime now = Now();
            // Halved here because the wait below follows in this same cycle. After ssInvalid the
            // next time is zero, but the loop ends before that distance is used for a wait.
            Resolution_ = MillisecondsBetween(schedule.NextTime(), now) / 2;
            WriteLog(Format("[%lu]OnScheduleEvent: Resolution:%lld %s %s", ThisThread(),
                            static_cast<long long>(Resolution_), now.ToString().c_str(),
                            schedule.NextTime().ToString().c_str()));
            Dispatch();
            if (state == ssInvalid) break;
        }
        // Time spent on the check and the dispatch is deducted. The result can be negative after a
        // slow dispatch, and the wait below then becomes 0.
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
        // A timeout alone leads to another cycle; a signalled wake event or a failed wait ends the
        // thread.
        const DWORD result = ::WaitForSingleObject(WakeEvent_, wait < 0 ? 0 : static_cast<DWORD>(wait));
        if (result != WAIT_TIMEOUT) {
            WriteLog(Format("[%lu]WaitStatus <> WAIT_TIMEOUT", ThisThread()));
            Terminate();
            break;
        }
    }
}

void TScheduleThread::Dispatch() {
    switch (Event_.DispatchMode()) {
        case dmWorkerThread:
            WriteLog(Format("[%lu]TWorkerThread.Create", ThisThread()));
            // The run gets its own thread, so the schedule thread goes on at once and runs longer
            // than the plan's step can overlap.
            Event_.StartWorker();
            break;
        case dmMainThread: {
            TScheduledEvent* event = &Event_;
            Synchronize([event] { event->ExecuteEvent(); });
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

TWorkerThread::TWorkerThread(TScheduledEvent& event) : TThread(true), Event_(event) {}

UniqueKernelHandle TWorkerThread::Launch(TScheduledEvent& event, TWorkerThread*& started, DWORD& threadId) {
    auto* worker = new TWorkerThread(event);
    started = worker;
    // Object and ID are recorded before Start, because a started worker may finish and free itself
    // at any moment; it must not be touched afterwards.
    threadId = worker->ThreadId();
    return worker->Start();
}

TWorkerThread::~TWorkerThread() {
    // Clears the event's pointer to this object, so that RequestStop does not call Terminate on a
    // freed worker. The event must still exist here, which its destructor ensures by joining the
    // workers.
    Event_.WorkerEnded(this);
}

void TWorkerThread::Execute() {
    WriteLog(Format("[%lu]TWorkerThread.Execute", ThisThread()));
    Event_.ExecuteEvent();
}
