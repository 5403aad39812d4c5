// The pass's memory budget: how much may be read, what was, and what was
// left.
#include "prereader/ReadBudget.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "log/SimpleLog.h"
#include "prereader/PreReadTesting.h"

namespace {

std::atomic<std::uint64_t> testBudget{0};

std::uint64_t AvailablePhysicalMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    // A system that cannot say leaves the pass as it was: no limit.
    if (!::GlobalMemoryStatusEx(&status)) return UINT64_MAX;
    return status.ullAvailPhys;
}

}  // namespace

namespace prereader_testing {
void SetReadBudget(std::uint64_t bytes) {
    testBudget.store(bytes);
}
}  // namespace prereader_testing

namespace prereader {

ReadBudget::ReadBudget() {
    const std::uint64_t forTest = testBudget.load();
    limit_ = forTest != 0 ? forTest : AvailablePhysicalMemory();
}

void ReadBudget::LogWhatWasLeft() const {
    if (unreadFiles_ == 0 && partFiles_ == 0) return;
    std::string line = "PreRead memory budget of " + std::to_string(limit_) +
                       " bytes reached: " + std::to_string(unreadFiles_) + " files of " +
                       std::to_string(unreadBytes_) + " bytes left unread";
    if (partFiles_ != 0)
        line += ", " + std::to_string(partFiles_) + " read in part, " + std::to_string(partUnreadBytes_) +
                " bytes of them unread";
    WriteLog(line);
}

}  // namespace prereader
