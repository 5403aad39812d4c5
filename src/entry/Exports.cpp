// The library's three exports. The host calls them from one thread at a
// time; the background manager's reference is therefore a plain pointer.
// No C++ exception leaves an export: a host written in another language
// would see it as a crash. An error is written to the debug log instead.
// StopPrefetchReader returns within the stop wait even when a pass of the
// manager is held by a read that does not return (entry/ManagerRetirement.h);
// MainPrefetch returns only when its own pass has ended, however long the
// disk holds it, since its caller relies on a finished pass; a MainPrefetch
// on another thread meanwhile runs a pass of its own and does not wait.
#include <exception>
#include <memory>
#include <string>

// The hosts' header, so that the compiler holds these definitions to the
// declarations and calling convention that hosts are built with.
#define RAVUZEZIZUDEVU_API
#include "RAVuzEziZudevu.h"

#include "entry/ManagerRetirement.h"
#include "entry/PreReaderMain.h"
#include "log/SimpleLog.h"

namespace {

// The background manager: set only by StartPrefetchReader, cleared only by
// StopPrefetchReader. Deliberately not a static owner: in a process that
// ends with the service running, the runtime's destructors would tear the
// manager down after the system has killed its threads.
TPreReaderManager* backgroundManager = nullptr;

// The log line of an error at the boundary. Building it may fail too (an
// exhausted heap is a usual reason to be here): then the line is dropped,
// since nothing may leave the export.
void LogAtExportBoundary(const char* exportName, const char* what) noexcept {
    try {
        WriteLog(std::string(exportName) + " Exception:" + what);
    } catch (...) {
    }
}

template <typename Body>
void AtExportBoundary(const char* exportName, Body body) noexcept {
    try {
        body();
    } catch (const std::exception& error) {
        LogAtExportBoundary(exportName, error.what());
    } catch (...) {
        LogAtExportBoundary(exportName, "");
    }
}

}  // namespace

extern "C" void __stdcall MainPrefetch(const char* productID) {
    AtExportBoundary("MainPrefetch", [productID] {
        const std::string filter = productID != nullptr ? std::string(productID) : std::string();
        TPreReaderManager manager(true, filter);
        manager.WaitForSinglePass();
    });
}

extern "C" void __stdcall StopPrefetchReader() {
    AtExportBoundary("StopPrefetchReader", [] {
        std::unique_ptr<TPreReaderManager> manager(backgroundManager);
        backgroundManager = nullptr;
        RetireManager(std::move(manager));
    });
}

extern "C" void __stdcall StartPrefetchReader() {
    AtExportBoundary("StartPrefetchReader", [] {
        if (backgroundManager != nullptr) return;
        backgroundManager = new TPreReaderManager(false, std::string());
    });
}
