// What a scheduled event shares with its threads, owned by the event and by
// each of its threads together, so that it lives as long as the last of
// them: the schedule, the link back to the event (cut when the event is
// destroyed), the worker threads in flight, and the calls into the event
// that run on the main thread while the schedule thread waits for them.
//
// A schedule thread that does not end within the event's stop wait is left
// running rather than ended by force (it may be holding a lock of the loader
// or the heap); whatever it touches after its event has gone is here, and
// once the link is cut it starts no run.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

#include "rtl/Handles.h"
#include "scheduler/Schedule.h"

class TScheduledEvent;
class TWorkerThread;

class EventShare : public std::enable_shared_from_this<EventShare> {
public:
    explicit EventShare(TScheduledEvent& event) : event_(&event) {}
    EventShare(const EventShare&) = delete;
    EventShare& operator=(const EventShare&) = delete;

    TSchedule& Schedule() { return schedule_; }
    // The event, or null once it is being destroyed.
    TScheduledEvent* Event() const;
    bool RunHandlerSet() const;
    // The event's EndNoticeWanted; false once the link is cut.
    bool EndNoticeWanted() const;

    // Starts a worker thread for one run, unless the link is cut. Called by
    // the schedule thread; raises EThread when the system refuses a thread.
    void StartWorker();
    // Called by a worker as its object is freed.
    void WorkerEnded(TWorkerThread* worker);
    // Sets the terminate flag of every worker still running.
    void RequestStop();
    // Waits at most timeoutMs for the workers running now to end (running
    // hand-overs meanwhile on the main thread); true when they all have.
    bool WaitForWorkers(DWORD timeoutMs);

    // Runs call with the event on the main thread, counted while it runs,
    // unless the link is cut.
    void RunWaitedCall(const std::function<void(TScheduledEvent&)>& call);
    // True on the main thread while such a call runs there: the schedule
    // thread then waits for this thread and cannot end before it returns.
    bool InWaitedCall() const;

    // Cuts the link: no worker starts and no call runs from here on. Then
    // joins the workers it started (but not the calling thread, when a run
    // destroys its own event) and, off the main thread, waits for a call
    // running there.
    void CloseAndJoin();

private:
    struct Worker {
        // Not owned: the object frees itself as its run ends and then
        // clears this (WorkerEnded).
        TWorkerThread* thread;
        UniqueKernelHandle handle;  // the share's own, to join the thread by
        DWORD threadId;
    };

    TSchedule schedule_;
    mutable CriticalSection lock_;  // everything below
    TScheduledEvent* event_;
    std::vector<Worker> workers_;
    int waitedCalls_ = 0;
    UniqueEventHandle waitedCallsDone_{::CreateEventA(nullptr, TRUE, TRUE, nullptr)};
};
