/*
 * Start-up and shut-down of the scheduler go straight to the thread layer.
 */
#include "rtl/Thread.h"
#include "scheduler/f_Scheduler.h"

namespace Scheduler {

void Initialize() {
    ThreadUnit::Initialize();
}

void Finalize() {
    ThreadUnit::Finalize();
}

}  // namespace Scheduler
