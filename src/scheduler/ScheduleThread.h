// The threads of a scheduled event: the schedule thread, one per active
// event at time-critical priority, which approaches the next due time in
// halving waits and dispatches the runs; and the worker thread, one per run
// in worker mode, which frees itself when its run has ended.
#pragma once

#include <windows.h>

#include <cstdint>

#include "rtl/Thread.h"

class TScheduledEvent;

class TScheduleThread : public TThread {
public:
    // Created suspended; the event sets the termination handler and the
    // priority, then calls Resume.
    TScheduleThread(TScheduledEvent& event, bool firstCheck, HANDLE wakeEvent, HWND window);
    void Resume() { Start(); }

protected:
    void Execute() override;

private:
    void Dispatch();

    TScheduledEvent& Event_;
    HANDLE WakeEvent_;
    HWND WindowHandle_;
    bool FirstCheck_;
    std::int64_t Resolution_ = 0;
};

class TWorkerThread : public TThread {
public:
    // Starts a worker for one run of event and returns the handle its owner
    // joins (and the thread's object and ID); the object frees itself.
    static UniqueKernelHandle Launch(TScheduledEvent& event, TWorkerThread*& started, DWORD& threadId);
    ~TWorkerThread() override;

protected:
    void Execute() override;

private:
    explicit TWorkerThread(TScheduledEvent& event);
    TScheduledEvent& Event_;
};
