// The manager's life: its event is built and activated in the constructor,
// and the destructor stops it and joins every pass still in flight, so that
// nothing of the manager (or of the library, when the host unloads it next)
// runs after the destructor has returned.
#include <windows.h>

#include "entry/PreReaderMain.h"
#include "prereader/PassAccount.h"
#include "rtl/Thread.h"
#include "scheduler/f_Scheduler.h"

namespace {

const char kEventName[] = "ReportSCMSchedule";
const char kEventPlan[] = "3900";  // 65 minutes
const DWORD kStartDelayMs = 2000;

}  // namespace

TPreReaderManager::TPreReaderManager(bool RunOnce, const std::string& filterPID)
    : FilterPID_(filterPID), runOnce_(RunOnce), passEnded_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    ScheduledEvent_ = std::make_unique<TScheduledEvent>(kEventName);
    ScheduledEvent_->Schedule().SetEventPlan(kEventPlan);
    ScheduledEvent_->OnScheduleEvent = TNotifyEvent::Of<&TPreReaderManager::PrefetchEvent>(this);
    ScheduledEvent_->SetDispatchMode(dmWorkerThread);
    if (RunOnce)
        ScheduledEvent_->MaxExecuteCount = 1;
    else
        ::Sleep(kStartDelayMs);
    activated_ = ScheduledEvent_->Activate(true);
}

TPreReaderManager::~TPreReaderManager() {
    // The event's destructor deactivates it, asks the runs still going to
    // stop and joins their threads. Nothing may leave a destructor.
    try {
        ScheduledEvent_.reset();
    } catch (...) {
    }
}

void TPreReaderManager::PrefetchEvent(TScheduledEvent& sender) {
    (void)sender;
    // Set on every way out, so that a waiting MainPrefetch also returns when
    // the pass ends by an error.
    struct PassEndSignal {
        HANDLE event;
        ~PassEndSignal() { ::SetEvent(event); }
    } signal{passEnded_.Get()};
    try {
        DoPrefetch();
    } catch (const std::exception& error) {
        // The error still ends the pass as before; an account of the pass
        // hears what it said.
        pass_account::NotePassError(error.what());
        throw;
    }
}

bool TPreReaderManager::StopPasses(unsigned long timeoutMs) {
    const DWORD start = ::GetTickCount();
    ScheduledEvent_->Deactivate();
    ScheduledEvent_->RequestStop();
    const DWORD spent = ::GetTickCount() - start;
    return ScheduledEvent_->WaitForRuns(spent < timeoutMs ? timeoutMs - spent : 0);
}

void TPreReaderManager::WaitForSinglePass() {
    if (!activated_ || !passEnded_) return;
    // The pass ends, or the schedule thread ends without having started one
    // (an error in its first cycle): either way nothing more is coming.
    const UniqueKernelHandle scheduleThread = ScheduledEvent_->ScheduleThreadHandle();
    if (!scheduleThread) {
        // Already gone: the run limit was reached and the event deactivated.
        WaitServicingHandOvers(passEnded_.Get(), 0);
        return;
    }
    const HANDLE handles[] = {passEnded_.Get(), scheduleThread.Get()};
    const DWORD result = WaitServicingHandOvers(handles, 2, INFINITE);
    // Once the schedule thread has ended no run starts. A run it started
    // holds its worker thread until the pass has ended: waiting for those
    // threads rather than for the pass's signal also ends for a worker that
    // never came to the pass, and at once when no worker was started.
    if (result == WAIT_OBJECT_0 + 1) ScheduledEvent_->WaitForRuns(INFINITE);
}
