// prefetchctl run and prefetchctl service: the product library driven as a
// host drives it, through its exports by ordinal. `run` makes one pass and
// prints its elapsed time and, when the debug log is on, what the pass did;
// `service` starts the background service, lets it run, and stops it.
#include <windows.h>

#include <cstdio>
#include <stdexcept>

#include "Command.h"
#include "HostLibrary.h"
#include "rtl/Text.h"

namespace prefetchctl {
namespace {

const char kRunUsage[] = "  prefetchctl run [PRODUCT-ID] [--dll PATH]";
const char kServiceUsage[] = "  prefetchctl service --seconds N [--dll PATH]";
const char kRunHelp[] =
    "Makes one prefetch pass through the library's MainPrefetch: over every product,\n"
    "or over PRODUCT-ID alone, and prints its elapsed time.\n"
    "  --dll PATH  the library to load (default: RAVuzEziZudevu.dll beside prefetchctl.exe)";
const char kServiceHelp[] =
    "Starts the library's background service, lets it run for N seconds and stops it.\n"
    "  --seconds N  how long the service runs\n"
    "  --dll PATH   the library to load (default: RAVuzEziZudevu.dll beside prefetchctl.exe)";

double SecondsSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER now{}, frequency{};
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void PrintSummary(const std::string& logFile, unsigned long long mark) {
    const PassSummary summary = SummariseLog(logFile, mark);
    if (!summary.logFound) {
        std::printf("debug log: off (no log file)\n");
        return;
    }
    std::printf("product folders: %d\n", summary.productFolders);
    std::printf("folder entries: %d\n", summary.folderEntries);
    std::printf("files read: %d\n", summary.filesRead);
    if (summary.exceptions > 0) std::printf("list errors: %d\n", summary.exceptions);
    std::printf("debug log: %s\n", logFile.c_str());
}

int Run(const std::vector<std::string>& given) {
    std::vector<std::string> arguments = given;
    const std::string dll = TakeDllOption(arguments);
    if (arguments.size() > 1 || (!arguments.empty() && arguments[0].rfind("--", 0) == 0)) {
        std::fprintf(stderr, "usage:\n%s\n", kRunUsage);
        return 2;
    }
    const bool filtered = !arguments.empty();
    const std::string productId = filtered ? arguments[0] : std::string();

    std::string logFile;
    unsigned long long mark = 0;
    double elapsed = 0;
    {
        HostLibrary library(dll);
        logFile = library.LogFilePath();
        mark = FileSizeOf(logFile);
        LARGE_INTEGER start{};
        ::QueryPerformanceCounter(&start);
        library.MainPrefetch()(filtered ? productId.c_str() : nullptr);
        elapsed = SecondsSince(start);
    }  // unloaded: the log is complete and closed
    std::printf("pass: %s\n", filtered ? productId.c_str() : "all products");
    std::printf("elapsed: %.3f s\n", elapsed);
    PrintSummary(logFile, mark);
    return 0;
}

int Service(const std::vector<std::string>& given) {
    std::vector<std::string> arguments = given;
    const std::string dll = TakeDllOption(arguments);
    int seconds = -1;
    if (arguments.size() == 2 && arguments[0] == "--seconds") TryStrToInt(arguments[1], seconds);
    if (seconds < 0) {
        std::fprintf(stderr, "usage:\n%s\n", kServiceUsage);
        return 2;
    }
    std::string logFile;
    unsigned long long mark = 0;
    double stopTime = 0;
    {
        HostLibrary library(dll);
        logFile = library.LogFilePath();
        mark = FileSizeOf(logFile);
        library.StartPrefetchReader()();
        std::printf("service: started\n");
        std::fflush(stdout);
        ::Sleep(static_cast<DWORD>(seconds) * 1000);
        LARGE_INTEGER start{};
        ::QueryPerformanceCounter(&start);
        library.StopPrefetchReader()();
        stopTime = SecondsSince(start);
    }
    std::printf("service: stopped after %d s (stop took %.3f s)\n", seconds, stopTime);
    PrintSummary(logFile, mark);
    return 0;
}

const PrefetchCommand runCommand({"run", kRunUsage, Run, kRunHelp});
const PrefetchCommand serviceCommand({"service", kServiceUsage, Service, kServiceHelp});

}  // namespace
}  // namespace prefetchctl
