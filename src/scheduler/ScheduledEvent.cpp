#include "scheduler/ScheduledEvent.h"

#include <algorithm>

#include "log/SimpleLog.h"
#include "rtl/Exceptions.h"
#include "rtl/Thread.h"
#include "scheduler/ScheduleThread.h"
#include "scheduler/UserWindowApi.h"

namespace {

constexpr DWORD kScheduleThreadStopWait = 3000;  // ms, then the thread is ended by force

unsigned long ThisThread() {
    return ::GetCurrentThreadId();
}

}  // namespace

TScheduledEvent::TScheduledEvent(const std::string& name) : Name_(name) {
    SetDispatchMode(dmWindowMessage);
    WriteLog(Format("[%lu]TScheduledEvent.Create:%s", ThisThread(), Name_.c_str()));
}

TScheduledEvent::~TScheduledEvent() {
    try {
        Deactivate();
    } catch (...) {
        // A handler's error must not stop the joins below.
    }
    RequestStop();
    JoinWorkers();
}

void TScheduledEvent::SetDispatchMode(TDispatchMode mode) {
    if (!Active_) DispatchMode_ = mode;
}

bool TScheduledEvent::Activate(bool ImmediateFirstRun) {
    {
        CriticalSectionLock lock(stateLock_);
        // A second activation would replace the wake event under the running
        // schedule thread, which could then never be woken.
        if (Active_ || ScheduleThread_) return true;
        if (!Schedule_.ResetSchedule()) return false;

        ScopeExit undo([this] {
            Active_ = false;
            ScheduleThread_.reset();
            WakeEvent_.Reset();
            Window_.Reset();
        });
        if (DispatchMode_ == dmWindowMessage) {
            Window_.Reset(AllocateHWnd(TWndMethod::Of<&TScheduledEvent::HandleWindowMessage>(this)));
            if (!Window_) throw Exception("AllocateHWND failed");
        }
        Active_ = true;
        WakeEvent_.Reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
        ScheduleThread_ =
            std::make_unique<TScheduleThread>(*this, ImmediateFirstRun, WakeEvent_.Get(), Window_.Get());
        ScheduleThread_->SetOnTerminate([this](TThread&) { ScheduleThreadTerminated(); });
        ScheduleThread_->SetPriority(THREAD_PRIORITY_TIME_CRITICAL);
        ScheduleThread_->Resume();
        undo.Dismiss();
    }
    if (OnActivate.IsSet()) OnActivate(*this);
    return true;
}

void TScheduledEvent::Deactivate() {
    {
        CriticalSectionLock lock(stateLock_);
        if (!Active_) return;
        Active_ = false;
        if (ScheduleThread_) {
            ScheduleThread_->SetOnTerminate(nullptr);
            // Also withdraws a hand-over the thread may be waiting in.
            ScheduleThread_->Terminate();
            ::SetEvent(WakeEvent_.Get());
            if (WaitServicingHandOvers(ScheduleThread_->Handle(), kScheduleThreadStopWait) == WAIT_TIMEOUT)
                ::TerminateThread(ScheduleThread_->Handle(), 0);
        }
        WakeEvent_.Reset();
        ScheduleThread_.reset();
        Window_.Reset();
    }
    if (OnDeactivate.IsSet()) OnDeactivate(*this);
}

bool TScheduledEvent::TryCountRun(std::int64_t& count) {
    std::int64_t current = ExecuteCount_.load();
    for (;;) {
        const std::int64_t limit = MaxExecuteCount.load();
        if (!(current < limit || limit == 0) || !Active_) return false;
        if (ExecuteCount_.compare_exchange_weak(current, current + 1)) {
            count = current + 1;
            return true;
        }
    }
}

void TScheduledEvent::ExecuteEvent() {
    WriteLog(Format("[%lu]TScheduledEvent.ExecuteEvent", ThisThread()));
    std::int64_t count = 0;
    if (!TryCountRun(count)) return;
    WriteLog(Format("[%lu]TScheduledEvent.ExecuteEvent ExecuteCount:%lld", ThisThread(),
                    static_cast<long long>(count)));
    if (OnScheduleEvent.IsSet()) {
        OnScheduleEvent(*this);
        WriteLog(Format("[%lu]TScheduledEvent.ExecuteEvent OnScheduleEvent", ThisThread()));
    }
    // Judged on the count this run brought, so that of overlapping runs
    // only the one that reached the limit ends the event.
    const std::int64_t limit = MaxExecuteCount.load();
    if (limit > 0 && count >= limit) {
        if (OnMaxExecuteCount.IsSet()) OnMaxExecuteCount(*this);
        Deactivate();
    }
}

void TScheduledEvent::HandleWindowMessage(TMessage& message) {
    if (message.Msg == kExecuteMessage) {
        if (OnScheduleEvent.IsSet()) ExecuteEvent();
        return;
    }
    message.Result = user32::DefWindowProcA(Window_.Get(), message.Msg, message.WParam, message.LParam);
}

void TScheduledEvent::ScheduleThreadTerminated() {
    const TScheduleState state = Schedule_.State();
    if (state == ssInvalid) {
        if (OnScheduleInvalid.IsSet()) OnScheduleInvalid(*this);
    } else if (state == ssExpired) {
        if (OnScheduleExpired.IsSet()) OnScheduleExpired(*this);
    }
}

UniqueKernelHandle TScheduledEvent::ScheduleThreadHandle() const {
    CriticalSectionLock lock(stateLock_);
    if (!ScheduleThread_) return UniqueKernelHandle();
    HANDLE copy = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ScheduleThread_->Handle(), ::GetCurrentProcess(), &copy,
                      SYNCHRONIZE, FALSE, 0);
    return UniqueKernelHandle(copy);
}

// --- Worker threads -------------------------------------------------------------

void TScheduledEvent::StartWorker() {
    CriticalSectionLock lock(workersLock_);
    // Forget the workers that have ended, so that a long-lived event keeps
    // no more handles than it has runs in flight. A signalled handle means
    // the object, which cleared its record before its thread ended, is gone.
    std::erase_if(workers_, [](const Worker& worker) {
        return ::WaitForSingleObject(worker.handle.Get(), 0) == WAIT_OBJECT_0;
    });
    workers_.reserve(workers_.size() + 1);
    Worker started{};
    started.handle = TWorkerThread::Launch(*this, started.thread, started.threadId);
    // The worker may already have ended: its destructor waits for this lock
    // and then clears the record.
    workers_.push_back(std::move(started));
}

void TScheduledEvent::WorkerEnded(TWorkerThread* thread) {
    CriticalSectionLock lock(workersLock_);
    for (Worker& worker : workers_)
        if (worker.thread == thread) worker.thread = nullptr;
}

void TScheduledEvent::RequestStop() {
    CriticalSectionLock lock(workersLock_);
    for (const Worker& worker : workers_)
        if (worker.thread) worker.thread->Terminate();
}

void TScheduledEvent::JoinWorkers() {
    std::vector<Worker> joining;
    {
        CriticalSectionLock lock(workersLock_);
        joining.swap(workers_);
    }
    const DWORD self = ::GetCurrentThreadId();
    for (const Worker& worker : joining) {
        // A run that destroys its own event cannot wait for itself.
        if (worker.threadId == self || !worker.handle) continue;
        WaitServicingHandOvers(worker.handle.Get(), INFINITE);
    }
}
