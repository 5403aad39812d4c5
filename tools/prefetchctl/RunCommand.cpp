// prefetchctl run and prefetchctl service: the product library driven as a
// host drives it, through its exports by ordinal. `run` makes one pass,
// `service` starts the background service, lets it run, and stops it. Both
// then say what a pass did without the debug log: the library keeps no
// account of its own, so the same pass is run once more as `check` runs it
// (through the library's code, nothing read), right after the real one,
// and its products, sources, files and bytes are printed, labelled as
// such. When the debug log is on, what its lines say is printed as well.
#include <windows.h>

#include <cstdio>
#include <stdexcept>

#include "CheckReport.h"
#include "Command.h"
#include "HostLibrary.h"
#include "PassRecord.h"
#include "rtl/Text.h"

namespace prefetchctl {
namespace {

const char kRunUsage[] =
    "  prefetchctl run [PRODUCT-ID] [--dll PATH] [--system-drive DRIVE] [--no-account]\n"
    "      one pass through MainPrefetch; prints its elapsed time and what it read (check's\n"
    "      account, taken beside it; not under --no-account); exit 1 when it read nothing";
const char kServiceUsage[] =
    "  prefetchctl service --seconds N [--dll PATH] [--system-drive DRIVE] [--no-account]\n"
    "      StartPrefetchReader, N seconds of the background service, StopPrefetchReader";
const char kRunHelp[] =
    "Makes one prefetch pass through the library's MainPrefetch: over every product,\n"
    "or over PRODUCT-ID alone, and prints its elapsed time and what it read.\n"
    "  --dll PATH           the library to load (default: RAVuzEziZudevu.dll beside prefetchctl.exe);\n"
    "                       refused unless it exports the three entry points\n"
    "  --system-drive D     SYSTEMDRIVE for this run (a folder may stand for the drive)\n"
    "  --no-account         print only the elapsed time, without check's account of the pass\n"
    "Exit codes: 0 the pass read something, 1 it read nothing (see prefetchctl check), 2 usage error.";
const char kServiceHelp[] =
    "Starts the library's background service, lets it run for N seconds and stops it.\n"
    "The service waits its 2000 ms start delay, makes a pass, then one every 65 minutes.\n"
    "  --seconds N          how long the service runs\n"
    "  --dll PATH           the library to load (default: RAVuzEziZudevu.dll beside prefetchctl.exe)\n"
    "  --system-drive D     SYSTEMDRIVE for this run\n"
    "  --no-account         leave out check's account of what a pass read\n"
    "Exit codes: 0 a pass read something, 1 nothing was read, 2 usage error.";

constexpr DWORD kStartDelayMs = 2000;        // StartPrefetchReader sleeps this long before the first pass
constexpr unsigned kIntervalSeconds = 3900;  // the service's plan: every 65 minutes

double SecondsSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER now{}, frequency{};
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string ClockText(const SYSTEMTIME& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay,
                  time.wHour, time.wMinute, time.wSecond);
    return text;
}

// Local time seconds from now.
std::string ClockIn(unsigned seconds) {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart += static_cast<ULONGLONG>(seconds) * 10000000ULL;
    FILETIME later{ticks.LowPart, ticks.HighPart}, local{};
    SYSTEMTIME time{};
    ::FileTimeToLocalFileTime(&later, &local);
    ::FileTimeToSystemTime(&local, &time);
    return ClockText(time);
}

void PrintUtf8(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void PrintLogSummary(const std::string& logFile, unsigned long long mark) {
    const PassSummary summary = SummariseLog(logFile, mark);
    if (!summary.logFound) return;
    std::printf("debug log: %s\n", logFile.c_str());
    std::printf("  product folders: %d, folder entries: %d, files read: %d\n", summary.productFolders,
                summary.folderEntries, summary.filesRead);
    if (summary.exceptions > 0) std::printf("  list errors: %d\n", summary.exceptions);
}

// The account of the same pass, and the exit code: 1 when it read nothing.
int PrintAccount(const std::string& productId, const char* label) {
    const PassRecord account = DryRun(productId);
    std::printf("%s\n", label);
    std::fflush(stdout);
    PrintUtf8(AccountSummary(account, "  "));
    std::fflush(stdout);
    const std::string warning = NothingReadWarning(account);
    if (warning.empty()) return 0;
    std::printf("warning: %s\n", warning.c_str());
    return 1;
}

struct HostOptions {
    std::string dll;
    bool account = true;
};

HostOptions TakeHostOptions(std::vector<std::string>& arguments) {
    HostOptions options;
    options.dll = TakeDllOption(arguments);
    TakeSystemDriveOption(arguments);
    for (std::size_t i = 0; i < arguments.size(); ++i)
        if (arguments[i] == "--no-account") {
            options.account = false;
            arguments.erase(arguments.begin() + static_cast<long>(i));
            break;
        }
    return options;
}

int Run(const std::vector<std::string>& given) {
    std::vector<std::string> arguments = given;
    const HostOptions options = TakeHostOptions(arguments);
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
        HostLibrary library(options.dll);
        logFile = library.LogFilePath();
        mark = FileSizeOf(logFile);
        LARGE_INTEGER start{};
        ::QueryPerformanceCounter(&start);
        library.MainPrefetch()(filtered ? productId.c_str() : nullptr);
        elapsed = SecondsSince(start);
    }  // unloaded: the log is complete and closed
    std::printf("pass: %s\n", filtered ? productId.c_str() : "all products");
    std::printf("elapsed: %.3f s\n", elapsed);
    PrintLogSummary(logFile, mark);
    if (!options.account) return 0;
    return PrintAccount(productId,
                        "what the pass read (check's account of the same pass, taken right after it):");
}

int Service(const std::vector<std::string>& given) {
    std::vector<std::string> arguments = given;
    const HostOptions options = TakeHostOptions(arguments);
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
        HostLibrary library(options.dll);
        logFile = library.LogFilePath();
        mark = FileSizeOf(logFile);
        std::printf(
            "service: starting; StartPrefetchReader waits its %lu ms start delay, then a pass starts at "
            "once\n",
            kStartDelayMs);
        std::fflush(stdout);
        library.StartPrefetchReader()();
        std::printf(
            "service: started at %s; the first pass is running, the next is due at %s (every %u min)\n",
            ClockIn(0).c_str(), ClockIn(kIntervalSeconds).c_str(), kIntervalSeconds / 60);
        std::fflush(stdout);
        ::Sleep(static_cast<DWORD>(seconds) * 1000);
        LARGE_INTEGER start{};
        ::QueryPerformanceCounter(&start);
        library.StopPrefetchReader()();
        stopTime = SecondsSince(start);
    }
    const unsigned passes = 1 + static_cast<unsigned>(seconds) / kIntervalSeconds;
    std::printf("service: stopped after %d s (stop took %.3f s); passes started: %u\n", seconds, stopTime,
                passes);
    PrintLogSummary(logFile, mark);
    if (!options.account) return 0;
    return PrintAccount(std::string(),
                        "what each pass read (check's account of a pass, taken after the service stopped):");
}

const PrefetchCommand runCommand({"run", kRunUsage, Run, kRunHelp});
const PrefetchCommand serviceCommand({"service", kServiceUsage, Service, kServiceHelp});

}  // namespace
}  // namespace prefetchctl
