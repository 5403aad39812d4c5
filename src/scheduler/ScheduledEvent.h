// A named timer event. Its owner gives it a plan (through Schedule()), a
// handler OnScheduleEvent, a dispatch mode and a run limit, and activates
// it. While it is active, one schedule thread sleeps towards the plan's next
// time in halving steps and dispatches each due run: to a new worker thread,
// to the library's main thread, or through a hidden window to the thread
// that activated it. A run counts itself, calls the handler and deactivates
// the event once the run limit is reached.
//
// The event outlives its runs: the destructor deactivates, asks in-flight
// runs to stop (StopRequested() turns true on their threads) and joins every
// worker thread it started. Its threads reach it only through what it shares
// with them (EventShare), so that a schedule thread it had to give up, or a
// run that destroys its own event, touches nothing of it once it is gone.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Handles.h"
#include "rtl/Method.h"
#include "scheduler/Schedule.h"
#include "scheduler/f_AllocateHWndUtils.h"

class EventShare;
class TScheduledEvent;
class TScheduleThread;

// A handler: called with the event as its sender.
using TNotifyEvent = TMethod<TScheduledEvent&>;

enum TDispatchMode : std::uint8_t {
    dmWorkerThread = 0,   // a new worker thread per due run
    dmMainThread = 1,     // on the library's main thread; the schedule thread waits for it
    dmWindowMessage = 2,  // message 1025 to the event's hidden window, on the activating thread
};

class TScheduledEvent {
public:
    static constexpr UINT kExecuteMessage = WM_USER + 1;  // 1025

    explicit TScheduledEvent(const std::string& name);
    ~TScheduledEvent();
    TScheduledEvent(const TScheduledEvent&) = delete;
    TScheduledEvent& operator=(const TScheduledEvent&) = delete;

    const std::string& Name() const { return Name_; }
    TSchedule& Schedule();
    bool Active() const { return Active_.load(); }
    std::int64_t ExecuteCount() const { return ExecuteCount_.load(); }
    TDispatchMode DispatchMode() const { return DispatchMode_; }
    HWND WindowHandle() const { return Window_.Get(); }

    // Ignored while active.
    void SetDispatchMode(TDispatchMode mode);
    // True when the event is now active; false, with nothing started, when
    // the plan has no next time. An active event stays as it is (true).
    // Raises the hidden window's errors and "AllocateHWND failed".
    bool Activate(bool ImmediateFirstRun);
    // Wakes the schedule thread and waits for it at most 3000 ms (running
    // hand-overs meanwhile on the main thread). One that has not ended by
    // then, or that waits for the very call on the main thread that
    // deactivates, is not waited for: it is left to end on its own. Safe from
    // several threads at once: one does the work.
    void Deactivate();
    // One run.
    void ExecuteEvent();
    // The hidden window's method.
    void HandleWindowMessage(TMessage& message);
    // Run on the main thread after the schedule thread's body has ended.
    void ScheduleThreadTerminated();
    // True when ScheduleThreadTerminated would call a handler for the state
    // the schedule is in now.
    bool EndNoticeWanted();

    // Sets the terminate flag of every worker thread of this event that is
    // still running, so that long work polling StopRequested() ends early.
    void RequestStop();
    // Waits at most timeoutMs for the runs on worker threads to end; true
    // when none is left running.
    bool WaitForRuns(DWORD timeoutMs);
    // A handle of the schedule thread of the caller's own (null when there
    // is none), signalled when it has ended, e.g. on its own.
    UniqueKernelHandle ScheduleThreadHandle() const;

    // Run limit; 0 means none.
    std::atomic<std::int64_t> MaxExecuteCount{std::numeric_limits<std::int64_t>::max()};
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    TNotifyEvent OnScheduleExpired;
    TNotifyEvent OnScheduleEvent;
    TNotifyEvent OnScheduleInvalid;
    TNotifyEvent OnMaxExecuteCount;

private:
    // One step: true when a run may go ahead, with the count it brought.
    bool TryCountRun(std::int64_t& count);

    std::string Name_;
    std::atomic<bool> Active_{false};
    const std::shared_ptr<EventShare> share_;  // holds the schedule
    UniqueUtilWindow Window_;
    std::unique_ptr<TScheduleThread> ScheduleThread_;  // owns the wake event
    TDispatchMode DispatchMode_ = dmWindowMessage;
    std::atomic<std::int64_t> ExecuteCount_{0};

    // Activation and deactivation; recursive, so that a hand-over run while
    // Deactivate waits may call Deactivate again (it then finds nothing to do).
    mutable CriticalSection stateLock_;
};
