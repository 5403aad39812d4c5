#include "rtl/StopRequest.h"

namespace {
thread_local const std::atomic<bool>* currentStopFlag = nullptr;
}

bool StopRequested() {
    const std::atomic<bool>* flag = currentStopFlag;
    return flag != nullptr && flag->load(std::memory_order_relaxed);
}

StopRequestScope::StopRequestScope(const std::atomic<bool>& flag) : previous_(currentStopFlag) {
    currentStopFlag = &flag;
}

StopRequestScope::~StopRequestScope() {
    currentStopFlag = previous_;
}
