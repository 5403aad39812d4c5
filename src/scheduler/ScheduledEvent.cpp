#include "scheduler/ScheduledEvent.h"

#include <algorithm>

#include "log/SimpleLog.h"
#include "rtl/Exceptions.h"
#include "rtl/Thread.h"
#include "scheduler/EventShare.h"
#include "scheduler/ScheduleThread.h"
#include "scheduler/UserWindowApi.h"

namespace {

constexpr DWORD kScheduleThreadStopWait = 3000;  // ms, then the thread is left to end on its own

unsigned long ThisThread() {
    return ::GetCurrentThreadId();
}

}  // namespace

TScheduledEvent::TScheduledEvent(const std::string& name)
    : Name_(name), share_(std::make_shared<EventShare>(*this)) {
    SetDispatchMode(dmWindowMessage);
    WriteLog(Format("[%lu]TScheduledEvent.Create:%s", ThisThread(), Name_.c_str()));
}

TScheduledEvent::~TScheduledEvent() {
    try {
        Deactivate();
    } catch (...) {
        // A handler's error must not stop the joins below.
    }
    share_->CloseAndJoin();
    TScheduleThread::FreeRetired();
}

TSchedule& TScheduledEvent::Schedule() {
    return share_->Schedule();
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
        TScheduleThread::FreeRetired();
        if (!Schedule().ResetSchedule()) return false;

        ScopeExit undo([this] {
            Active_ = false;
            ScheduleThread_.reset();
            Window_.Reset();
        });
        if (DispatchMode_ == dmWindowMessage) {
            Window_.Reset(AllocateHWnd(TWndMethod::Of<&TScheduledEvent::HandleWindowMessage>(this)));
            if (!Window_) throw Exception("AllocateHWND failed");
        }
        Active_ = true;
        UniqueEventHandle wakeEvent(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
        ScheduleThread_ = std::make_unique<TScheduleThread>(share_, DispatchMode_, ImmediateFirstRun,
                                                            std::move(wakeEvent), Window_.Get());
        const std::shared_ptr<EventShare> share = share_;
        ScheduleThread_->SetOnTerminate([share](TThread&) {
            share->RunWaitedCall([](TScheduledEvent& event) { event.ScheduleThreadTerminated(); });
        });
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
            ScheduleThread_->Wake();
            // Called from a run or an end notification on the main thread,
            // which the schedule thread waits for: it cannot end before this
            // returns. One that does not end within the wait may be inside
            // the loader or the heap: ended by force, it would leave their
            // locks held for good. Either is left to end on its own, with
            // what it uses.
            if (share_->InWaitedCall() ||
                WaitServicingHandOvers(ScheduleThread_->Handle(), kScheduleThreadStopWait) != WAIT_OBJECT_0)
                TScheduleThread::Retire(std::move(ScheduleThread_));
        }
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
    // Kept to look at after the handler, which may have destroyed the event.
    const std::shared_ptr<EventShare> share = share_;
    std::int64_t count = 0;
    if (!TryCountRun(count)) return;
    WriteLog(Format("[%lu]TScheduledEvent.ExecuteEvent ExecuteCount:%lld", ThisThread(),
                    static_cast<long long>(count)));
    if (OnScheduleEvent.IsSet()) {
        OnScheduleEvent(*this);
        WriteLog(Format("[%lu]TScheduledEvent.ExecuteEvent OnScheduleEvent", ThisThread()));
        if (!share->Event()) return;  // destroyed (and deactivated) by the handler, or being destroyed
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
    const TScheduleState state = Schedule().State();
    if (state == ssInvalid) {
        if (OnScheduleInvalid.IsSet()) OnScheduleInvalid(*this);
    } else if (state == ssExpired) {
        if (OnScheduleExpired.IsSet()) OnScheduleExpired(*this);
    }
}

bool TScheduledEvent::EndNoticeWanted() {
    const TScheduleState state = Schedule().State();
    return (state == ssInvalid && OnScheduleInvalid.IsSet()) ||
           (state == ssExpired && OnScheduleExpired.IsSet());
}

UniqueKernelHandle TScheduledEvent::ScheduleThreadHandle() const {
    CriticalSectionLock lock(stateLock_);
    if (!ScheduleThread_) return UniqueKernelHandle();
    HANDLE copy = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ScheduleThread_->Handle(), ::GetCurrentProcess(), &copy,
                      SYNCHRONIZE, FALSE, 0);
    return UniqueKernelHandle(copy);
}

void TScheduledEvent::RequestStop() {
    share_->RequestStop();
}

bool TScheduledEvent::WaitForRuns(DWORD timeoutMs) {
    return share_->WaitForWorkers(timeoutMs);
}
