/*
 * Each thread holds one pointer to its current stop flag; nested scopes save and restore it, so
 * they must end in reverse order.
 */
#include "rtl/StopRequest.h"

#include "rtl/ThreadLocal.h"

namespace {
ThreadLocalPointer<const std::atomic<bool>> currentStopFlag;
}

bool StopRequested() {
    const std::atomic<bool>* flag = currentStopFlag.Get();
    return flag != nullptr && flag->load(std::memory_order_relaxed);
}

StopRequestScope::StopRequestScope(const std::atomic<bool>& flag) : previous_(currentStopFlag.Get()) {
    currentStopFlag.Set(&flag);
}

StopRequestScope::~StopRequestScope() {
    currentStopFlag.Set(previous_);
}
