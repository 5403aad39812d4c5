// The share of the pass that runs on each thread, and the scope that sets it up.
#include "prereader/PassShare.h"

#include <memory>

#include "prereader/DarirAraDadadu.h"
#include "rtl/ThreadLocal.h"

namespace {
ThreadLocalPointer<prereader::PassShare> currentShare;
}

namespace prereader {

PassShare* PassShare::Current() {
    return currentShare.Get();
}

PassShare* PassShare::MakeCurrent(PassShare* share) {
    PassShare* const previous = currentShare.Get();
    currentShare.Set(share);
    return previous;
}

}  // namespace prereader

PreReadPassScope::PreReadPassScope(const LocalFixedDriveTest& driveTypes, PassPriority priority)
    : share_(std::make_unique<prereader::PassShare>()),
      previous_(prereader::PassShare::MakeCurrent(share_.get())) {
    share_->isLocalFixedDrive = driveTypes;
    if (priority == ppBackground) {
        share_->pace.emplace();
        share_->depth = prereader::ReadDepth(true);
    }
}

PreReadPassScope::~PreReadPassScope() {
    // The thread gets the outer share back before share_ is destroyed, so Current() is not left
    // pointing at a dead one. Scopes on one thread must therefore end in the reverse order of
    // their making.
    prereader::PassShare::MakeCurrent(previous_);
    share_->budget.LogWhatWasLeft();
    // Only a background pass was given a pace, so a pass someone waits for logs no pauses line.
    if (share_->pace) share_->pace->LogPauses();
}
