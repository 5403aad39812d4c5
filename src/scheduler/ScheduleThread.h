// The threads of a scheduled event: the schedule thread, one per active
// event at time-critical priority, which approaches the next due time in
// halving waits and dispatches the runs; and the worker thread, one per run
// in worker mode, which frees itself when its run has ended. Both reach the
// event only through what it shares with them (EventShare), which they own
// with it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "rtl/Handles.h"
#include "rtl/Thread.h"
#include "scheduler/ScheduledEvent.h"

class EventShare;

class TScheduleThread : public TThread {
public:
    // Created suspended; the event sets the termination handler and the
    // priority, then calls Resume. The thread owns its wake event (which may
    // be null: its first wait then fails and ends it).
    TScheduleThread(std::shared_ptr<EventShare> share, TDispatchMode mode, bool firstCheck,
                    UniqueEventHandle wakeEvent, HWND window);
    void Resume() { Start(); }
    // Cuts its current wait short: it ends after it.
    void Wake() { ::SetEvent(WakeEvent_.Get()); }

    // Keeps a thread that its event stopped waiting for (one still busy
    // after the stop wait, or one waiting for the very call that stops it)
    // until it has ended on its own; it holds its module reference until
    // then. FreeRetired frees those that have ended.
    static void Retire(std::unique_ptr<TScheduleThread> thread);
    static void FreeRetired();

protected:
    void Execute() override;

private:
    void Dispatch();

    const std::shared_ptr<EventShare> Share_;
    const TDispatchMode DispatchMode_;  // the event's mode cannot change while it is active
    UniqueEventHandle WakeEvent_;
    HWND WindowHandle_;
    bool FirstCheck_;
    std::int64_t Resolution_ = 0;
};

class TWorkerThread : public TThread {
public:
    // A worker for one run of the event, created suspended; Launch lets it
    // run and returns the handle its owner joins. Once launched, the object
    // frees itself; before, its owner may delete it, and it never runs.
    static std::unique_ptr<TWorkerThread> Create(std::shared_ptr<EventShare> share);
    UniqueKernelHandle Launch() { return Start(); }
    ~TWorkerThread() override;

protected:
    void Execute() override;

private:
    explicit TWorkerThread(std::shared_ptr<EventShare> share);
    const std::shared_ptr<EventShare> Share_;
};
