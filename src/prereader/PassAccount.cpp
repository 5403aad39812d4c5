// The process-wide pass observer and the dry-run seams: plain atomic
// pointers, null unless a tool or a test installs something.
#include "prereader/PassAccount.h"

#include <atomic>

#include "prereader/PreReadTesting.h"

namespace {

std::atomic<pass_account::PassAccount*> currentAccount{nullptr};
std::atomic<prereader_testing::ReadSeam> readSeam{nullptr};
std::atomic<bool> deletionsOnlyTried{false};

}  // namespace

namespace pass_account {

PassAccount* Current() {
    // Pairs with the release half of the exchange in Install: a thread that sees the pointer also
    // sees what was written to the observer before.
    return currentAccount.load(std::memory_order_acquire);
}

PassAccount* Install(PassAccount* observer) {
    return currentAccount.exchange(observer, std::memory_order_acq_rel);
}

void NoteLineTo(PassAccount& account, const std::string& written, const std::string& expanded,
                bool folderEntry, LineVerdict verdict) {
    const bool directive = written.find("!%CMD:FILTEREXT%") != std::string::npos ||
                           written.find("!%CMD:FILTERDIR%") != std::string::npos;
    // An unresolved variable keeps its own verdict even on a directive line. The search reads the
    // line as written, is case-sensitive and matches anywhere in it.
    if (verdict == lvNotLocal && directive) verdict = lvDirective;
    account.Line(written, expanded, folderEntry, verdict);
}

}  // namespace pass_account

namespace prereader_testing {

void SetReadSeam(ReadSeam seam) {
    readSeam.store(seam);
}

bool ReadGoesOn(const std::string& fileName) {
    // Loaded once, so the pointer tested is the one called even if SetReadSeam runs in between.
    const ReadSeam seam = readSeam.load(std::memory_order_acquire);
    return seam == nullptr || seam(fileName);
}

bool ReadSeamInstalled() {
    return readSeam.load(std::memory_order_acquire) != nullptr;
}

void SetDeletionsOnlyTried(bool onlyTried) {
    deletionsOnlyTried.store(onlyTried);
}

bool DeletionsOnlyTried() {
    return deletionsOnlyTried.load(std::memory_order_acquire);
}

}  // namespace prereader_testing
