#include "scheduler/EventShare.h"

#include <algorithm>

#include "rtl/Thread.h"
#include "scheduler/ScheduleThread.h"
#include "scheduler/ScheduledEvent.h"

TScheduledEvent* EventShare::Event() const {
    CriticalSectionLock lock(lock_);
    return event_;
}

bool EventShare::RunHandlerSet() const {
    CriticalSectionLock lock(lock_);
    return event_ && event_->OnScheduleEvent.IsSet();
}

bool EventShare::EndNoticeWanted() const {
    CriticalSectionLock lock(lock_);
    return event_ && event_->EndNoticeWanted();
}

void EventShare::StartWorker() {
    // Made before the lock is taken: a new thread can wait for the loader or
    // the heap, and the event's destruction must not wait for them too.
    std::unique_ptr<TWorkerThread> worker = TWorkerThread::Create(shared_from_this());
    {
        CriticalSectionLock lock(lock_);
        if (event_) {
            // Forget the workers that have ended, so that a long-lived event
            // keeps no more handles than it has runs in flight. A signalled
            // handle means the object, which cleared its record before its
            // thread ended, is gone.
            std::erase_if(workers_, [](const Worker& record) {
                return ::WaitForSingleObject(record.handle.Get(), 0) == WAIT_OBJECT_0;
            });
            workers_.reserve(workers_.size() + 1);
            Worker started{worker.get(), UniqueKernelHandle(), worker->ThreadId()};
            // The worker may end at once: its destructor waits for this lock
            // and then clears the record.
            started.handle = worker.release()->Launch();
            workers_.push_back(std::move(started));
            return;
        }
    }
    // The event is gone: the worker is freed unstarted, outside the lock.
}

void EventShare::WorkerEnded(TWorkerThread* worker) {
    CriticalSectionLock lock(lock_);
    for (Worker& record : workers_)
        if (record.thread == worker) record.thread = nullptr;
}

void EventShare::RequestStop() {
    CriticalSectionLock lock(lock_);
    for (const Worker& record : workers_)
        if (record.thread) record.thread->Terminate();
}

bool EventShare::WaitForWorkers(DWORD timeoutMs) {
    // Handles of their own, since the records may go while this waits; a run
    // that waits for its own event's runs does not wait for itself.
    const DWORD self = ::GetCurrentThreadId();
    std::vector<UniqueKernelHandle> running;
    {
        CriticalSectionLock lock(lock_);
        for (const Worker& record : workers_) {
            if (!record.thread || !record.handle || record.threadId == self) continue;
            HANDLE copy = nullptr;
            if (!::DuplicateHandle(::GetCurrentProcess(), record.handle.Get(), ::GetCurrentProcess(), &copy,
                                   SYNCHRONIZE, FALSE, 0))
                return false;
            running.emplace_back(copy);
        }
    }
    const DWORD start = ::GetTickCount();
    for (const UniqueKernelHandle& worker : running) {
        const DWORD spent = ::GetTickCount() - start;
        const DWORD left = timeoutMs == INFINITE ? INFINITE : spent < timeoutMs ? timeoutMs - spent : 0;
        if (WaitServicingHandOvers(worker.Get(), left) != WAIT_OBJECT_0) return false;
    }
    return true;
}

void EventShare::RunWaitedCall(const std::function<void(TScheduledEvent&)>& call) {
    TScheduledEvent* event = nullptr;
    {
        CriticalSectionLock lock(lock_);
        event = event_;
        if (!event) return;
        if (waitedCalls_++ == 0) ::ResetEvent(waitedCallsDone_.Get());
    }
    const ScopeExit done([this] {
        CriticalSectionLock lock(lock_);
        if (--waitedCalls_ == 0) ::SetEvent(waitedCallsDone_.Get());
    });
    call(*event);
}

bool EventShare::InWaitedCall() const {
    CriticalSectionLock lock(lock_);
    return waitedCalls_ > 0 && IsMainThread();
}

void EventShare::CloseAndJoin() {
    std::vector<Worker> joining;
    {
        CriticalSectionLock lock(lock_);
        event_ = nullptr;
        for (const Worker& record : workers_)
            if (record.thread) record.thread->Terminate();
        joining.swap(workers_);
    }
    const DWORD self = ::GetCurrentThreadId();
    for (const Worker& record : joining) {
        // A run that destroys its own event cannot wait for itself.
        if (record.threadId == self || !record.handle) continue;
        WaitServicingHandOvers(record.handle.Get(), INFINITE);
    }
    // Calls run only on the main thread: there, one that still runs is below
    // this one on the stack (it destroys its own event).
    if (!IsMainThread()) ::WaitForSingleObject(waitedCallsDone_.Get(), INFINITE);
}
