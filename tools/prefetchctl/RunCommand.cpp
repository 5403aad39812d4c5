// prefetchctl run and prefetchctl service: the product library driven as a
// host drives it, through its exports by ordinal. `run` makes one pass,
// `service` starts the background service, lets it run, and stops it. What
// the passes really did is known only from the library's debug log, when it
// is on: its lines are counted, and that count decides the exit code. The
// library keeps no other account, so check's dry run (through the library's
// code, nothing read), taken after the real passes, adds what a pass reads
// now: its products, sources, files and bytes, labelled as a prediction.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "CheckReport.h"
#include "Command.h"
#include "HostLibrary.h"
#include "PassRecord.h"
#include "rtl/FileBytes.h"
#include "rtl/Text.h"
#include "rtl/TickCount64.h"

namespace prefetchctl {
namespace {

const char kRunUsage[] =
    "  prefetchctl run [PRODUCT-ID] [--dll PATH] [--system-drive DRIVE] [--no-account]\n"
    "      one pass through MainPrefetch; prints its elapsed time, what its debug log says it\n"
    "      read (when the log is on) and what a pass reads now by check (not under --no-account)";
const char kServiceUsage[] =
    "  prefetchctl service --seconds N [--passes P] [--dll PATH] [--system-drive DRIVE] [--no-account]\n"
    "      StartPrefetchReader, N seconds of the background service, StopPrefetchReader";
const char kRunHelp[] =
    "Makes one prefetch pass through the library's MainPrefetch: over every product,\n"
    "or over PRODUCT-ID alone, and prints its elapsed time. What the pass read is known\n"
    "from the library's debug log, when it is on (its lines are counted). The library keeps\n"
    "no other account, so check's dry run, taken after the pass, says what a pass reads now:\n"
    "a prediction, labelled as one.\n"
    "  --dll PATH           the library to load (default: RAVuzEziZudevu.dll beside prefetchctl.exe);\n"
    "                       refused unless it exports the three entry points\n"
    "  --system-drive D     SYSTEMDRIVE for this run (a folder may stand for the drive)\n"
    "  --no-account         leave out check's dry run (for timing)\n"
    "exit codes: 0 the pass read something (by its debug log, else by check), 1 it read nothing,\n"
    "2 usage error or a library that cannot be used, 3 not known: the debug log is off and\n"
    "--no-account leaves out check.";
const char kServiceHelp[] =
    "Starts the library's background service, lets it run for N seconds and stops it.\n"
    "The service waits its 2000 ms start delay, makes a pass, then one every 65 minutes.\n"
    "The passes started and the files they read are counted from the library's debug log\n"
    "when it is on; check's dry run after the stop says what a pass reads now. A service\n"
    "pass gives way to other readers of its disk: the pauses it took are reported from the\n"
    "debug log.\n"
    "  --seconds N          how long the service runs, a whole number of seconds (0 or more)\n"
    "  --passes P           stop sooner, once P passes have ended (by the debug log; needs it on)\n"
    "  --dll PATH           the library to load (default: RAVuzEziZudevu.dll beside prefetchctl.exe)\n"
    "  --system-drive D     SYSTEMDRIVE for this run\n"
    "  --no-account         leave out check's dry run\n"
    "exit codes: 0 a pass read something (by the debug log, else by check), 1 nothing was read,\n"
    "2 usage error or a library that cannot be used, 3 not known (debug log off, --no-account).";

constexpr int kExitNotKnown = 3;
// Sleep takes milliseconds in a DWORD.
constexpr unsigned kLongestService = 4294967;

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

// What the debug log says this process's passes did; nothing when the log
// is off.
void PrintLogSummary(const std::string& logFile, const PassSummary& summary, bool service) {
    if (!summary.logFound) return;
    std::printf("debug log: %s (measured: the lines this run's %s wrote)\n", logFile.c_str(),
                service ? "passes" : "pass");
    if (service) std::printf("  passes started: %d\n", summary.passesStarted);
    std::printf("  product folders: %d, folder entries: %d, files read: %d\n", summary.productFolders,
                summary.folderEntries, summary.filesRead);
    if (summary.exceptions > 0) std::printf("  list errors: %d\n", summary.exceptions);
}

// The pauses of the service's passes, from their last log lines.
void PrintPauses(const PassSummary& pauses) {
    if (pauses.passesEnded == 0) return;
    std::printf("  gave way to other readers: %llu pause%s, %.3f s in all (%d pass%s ended)\n", pauses.pauses,
                pauses.pauses == 1 ? "" : "s", static_cast<double>(pauses.pausedMs) / 1000.0, pauses.passesEnded,
                pauses.passesEnded == 1 ? "" : "es");
}

// Sleeps seconds, or less once passes passes of this run have ended (0: no
// such limit); the milliseconds it slept. Looks at the log ten times a second.
std::uint64_t RunService(int seconds, int passes, const std::string& logFile, unsigned long long mark) {
    const std::uint64_t start = TickCount64();
    const std::uint64_t end = start + static_cast<ULONGLONG>(seconds) * 1000;
    for (;;) {
        const std::uint64_t now = TickCount64();
        if (now >= end) return now - start;
        if (passes > 0 && SummariseLog(logFile, mark).passesEnded >= passes) return now - start;
        ::Sleep(static_cast<DWORD>(std::min<std::uint64_t>(end - now, passes > 0 ? 100 : end - now)));
    }
}

// Check's dry run after the pass: what a pass reads now. Returns the record
// so that the caller can explain a pass that read nothing.
PassRecord PrintAccount(const std::string& productId, const char* after) {
    const PassRecord account = DryRun(productId);
    std::printf("what a pass reads now, by check (its dry run %s; a prediction, not a measurement):\n", after);
    std::fflush(stdout);
    PrintUtf8(AccountSummary(account, "  "));
    std::fflush(stdout);
    return account;
}

// The verdict on what was read, and the exit code. The debug log's count is
// what was observed, so it decides when the log is on; without it check's
// prediction does; with neither, the result is not known.
int Verdict(const PassSummary& log, const PassRecord* account, bool service) {
    const char* const what = service ? "the service's passes" : "the pass";
    if (log.logFound) {
        if (log.filesRead > 0) {
            if (account && account->FilesRead() == 0)
                std::printf("note: %s read %d files, but check finds nothing for a pass to read now\n", what,
                            log.filesRead);
            return 0;
        }
        std::printf("warning: %s read no file (its debug log)", what);
        if (service && log.passesStarted == 0)
            std::printf("; no pass had started by the stop (the first is due once the service has started; "
                        "a longer --seconds lets it run)");
        if (account && account->FilesRead() == 0)
            std::printf("; %s", NothingReadWarning(*account).c_str());
        else if (account)
            std::printf("; check finds %d files for a pass to read now", account->FilesRead());
        else
            std::printf("; `prefetchctl check` shows what a pass would read and why");
        std::printf("\n");
        return 1;
    }
    if (account) {
        const std::string warning = NothingReadWarning(*account);
        if (warning.empty()) return 0;
        std::printf("warning: %s (by check; the debug log is off)\n", warning.c_str());
        return 1;
    }
    std::printf(
        "result: not known: the debug log is off and --no-account leaves out check, so nothing says what "
        "%s read (switch the debug log on, or run without --no-account)\n",
        what);
    return kExitNotKnown;
}

struct HostOptions {
    std::string dll;
    bool account = true;
};

HostOptions TakeHostOptions(std::vector<std::string>& arguments, const char* command) {
    HostOptions options;
    options.dll = TakeDllOption(arguments, command);
    TakeSystemDriveOption(arguments, command);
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
    const HostOptions options = TakeHostOptions(arguments, "run");
    for (std::size_t i = 0; i < arguments.size(); ++i)
        if (i > 0 || arguments[i].rfind("--", 0) == 0)
            throw UsageError("prefetchctl run: unexpected argument \"" + arguments[i] + "\"" +
                             (i > 0 ? " (one PRODUCT-ID at most)" : ""));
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
    const PassSummary log = SummariseLog(logFile, mark);
    PrintLogSummary(logFile, log, false);
    if (log.logFound)
        std::printf(
            "  gave way to other readers: never (a MainPrefetch pass is waited for and reads at full "
            "speed)\n");
    if (!options.account) return Verdict(log, nullptr, false);
    const PassRecord account = PrintAccount(productId, "after the pass");
    return Verdict(log, &account, false);
}

int ReadSeconds(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw UsageError("prefetchctl service: --seconds N is required (how long the service runs)");
    if (arguments[0] != "--seconds")
        throw UsageError("prefetchctl service: unexpected argument \"" + arguments[0] + "\"");
    if (arguments.size() < 2) throw UsageError(MissingValueMessage("service", "--seconds"));
    if (arguments.size() > 2)
        throw UsageError("prefetchctl service: unexpected argument \"" + arguments[2] + "\"");
    const std::string& text = arguments[1];
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    int seconds = -1;
    if (!digits || !TryStrToInt(text, seconds) || seconds < 0 || static_cast<unsigned>(seconds) > kLongestService)
        throw UsageError(
            BadValueMessage("service", "--seconds", text,
                            "a whole number of seconds from 0 to " + std::to_string(kLongestService)));
    return seconds;
}

// "--passes P" taken out of arguments; 0 when absent.
int TakePassesOption(std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != "--passes") continue;
        if (i + 1 >= arguments.size()) throw UsageError(MissingValueMessage("service", "--passes"));
        const std::string text = arguments[i + 1];
        int passes = 0;
        if (text.find_first_not_of("0123456789") != std::string::npos || !TryStrToInt(text, passes) ||
            passes < 1)
            throw UsageError(BadValueMessage("service", "--passes", text, "a whole number above 0"));
        arguments.erase(arguments.begin() + static_cast<long>(i),
                        arguments.begin() + static_cast<long>(i) + 2);
        return passes;
    }
    return 0;
}

int Service(const std::vector<std::string>& given) {
    std::vector<std::string> arguments = given;
    const HostOptions options = TakeHostOptions(arguments, "service");
    // --seconds first, whatever the order it was given in.
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] == "--seconds") {
            std::rotate(arguments.begin(), arguments.begin() + static_cast<long>(i),
                        arguments.begin() + static_cast<long>(std::min(i + 2, arguments.size())));
            break;
        }
    const int passes = TakePassesOption(arguments);
    const int seconds = ReadSeconds(arguments);
    std::string logFile;
    unsigned long long mark = 0;
    double stopTime = 0;
    std::uint64_t ranMs = 0;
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
            "service: started at %s; the first pass is due now, the next at %s (every %u min)\n",
            ClockIn(0).c_str(), ClockIn(kIntervalSeconds).c_str(), kIntervalSeconds / 60);
        std::fflush(stdout);
        ranMs = RunService(seconds, passes, logFile, mark);
        LARGE_INTEGER start{};
        ::QueryPerformanceCounter(&start);
        library.StopPrefetchReader()();
        stopTime = SecondsSince(start);
    }
    const PassSummary log = SummariseLog(logFile, mark);
    const bool passesDone = passes > 0 && log.passesEnded >= passes;
    std::printf("service: stopped after %.1f s%s (stop took %.3f s)%s\n", static_cast<double>(ranMs) / 1000.0,
                passesDone ? (passes == 1 ? ", once its pass had ended" : ", once its passes had ended") : "",
                stopTime, log.logFound ? "" : "; passes started: not counted (the debug log is off)");
    PrintLogSummary(logFile, log, true);
    if (log.logFound) PrintPauses(log);
    if (!options.account) return Verdict(log, nullptr, true);
    const PassRecord account = PrintAccount(std::string(), "after the service stopped");
    return Verdict(log, &account, true);
}

const PrefetchCommand runCommand({"run", kRunUsage, Run, kRunHelp});
const PrefetchCommand serviceCommand({"service", kServiceUsage, Service, kServiceHelp});

}  // namespace
}  // namespace prefetchctl
