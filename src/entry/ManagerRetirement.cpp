#include "entry/ManagerRetirement.h"

#include <windows.h>

#include <utility>

#include "rtl/Thread.h"

namespace {

// The wait the destruction gives the schedule thread, and all the host waits.
constexpr DWORD kStopWaitMs = 3000;

class TRetiringThread : public TThread {
public:
    // The thread's own handle, to wait on; throws EThread as TThread does,
    // leaving manager with the caller.
    static UniqueKernelHandle Launch(std::unique_ptr<TPreReaderManager>& manager) {
        auto* thread = new TRetiringThread();
        thread->manager_ = std::move(manager);
        return thread->Start();
    }

protected:
    void Execute() override { manager_.reset(); }

private:
    TRetiringThread() : TThread(true) {}
    std::unique_ptr<TPreReaderManager> manager_;
};

}  // namespace

void RetireManager(std::unique_ptr<TPreReaderManager> manager) {
    if (!manager) return;
    UniqueKernelHandle retiring;
    try {
        retiring = TRetiringThread::Launch(manager);
    } catch (const EThread&) {
    }
    if (!retiring) {
        // No thread to hand it to (or no handle to wait on, when the thread
        // took it): what is left is destroyed here, with the plain wait.
        manager.reset();
        return;
    }
    // The destruction may hand calls over to this thread while it waits.
    WaitServicingHandOvers(retiring.Get(), kStopWaitMs);
}
