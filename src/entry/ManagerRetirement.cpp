#include "entry/ManagerRetirement.h"

#include <windows.h>

#include <utility>

#include "rtl/Thread.h"

namespace {

// What the host waits for the schedule thread and the passes together.
constexpr unsigned long kStopWaitMs = 3000;

class TRetiringThread : public TThread {
public:
    // Throws EThread as TThread does, leaving manager with the caller.
    static void Launch(std::unique_ptr<TPreReaderManager>& manager) {
        auto* thread = new TRetiringThread();
        thread->manager_ = std::move(manager);
        thread->Start();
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
    bool passesEnded = false;
    try {
        passesEnded = manager->StopPasses(kStopWaitMs);
    } catch (...) {
        // Destroyed below all the same, on whichever thread may wait.
    }
    if (passesEnded) {
        manager.reset();  // nothing left to wait for
        return;
    }
    try {
        TRetiringThread::Launch(manager);
        return;
    } catch (const EThread&) {
    }
    // No thread to finish it: the manager stays with the pass that still
    // uses it, never freed, rather than the host held as long as the disk
    // holds the pass.
    (void)manager.release();
}
