// The supervisor sees a worker fault as the worker's exit code (the exception
// code) and a hang as a heartbeat that stopped; either way the shared page
// still holds the input and the stage, which it saves before it starts the
// worker again after that input.
#include "Supervisor.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include "Corpus.h"
#include "Exercise.h"
#include "Inputs.h"
#include "SharedState.h"
#include "Shrink.h"
#include "rtl/Exceptions.h"

namespace jsonfuzz {
namespace {

using Clock = std::chrono::steady_clock;

// One distinct failure, keyed by its signature. The input is the first one seen with that
// signature until MinimiseAndSave replaces it with the smallest that still fails the same way.
struct Failure {
    std::string signature;
    std::string detail;
    std::int64_t index = 0;
    std::string input;
    int occurrences = 1;
};

std::wstring OwnPath() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// Keeps a path with spaces together as one argument on the child's command line.
std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

struct ProcessHandles {
    UniqueKernelHandle process;
    UniqueKernelHandle thread;
};

// Starts this same executable again in another mode; the first word of the arguments (worker,
// check or minimise) selects it. With no application name given, Windows takes the program from
// the start of the command line, hence the quotes around the path.
ProcessHandles Launch(const std::wstring& arguments) {
    std::wstring commandLine = Quoted(OwnPath()) + L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line buffer, so it gets the data of a local,
    // modifiable string.
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &info))
        RaiseLastOSError("cannot start the worker: ");
    ProcessHandles handles;
    handles.process.Reset(info.hProcess);
    handles.thread.Reset(info.hThread);
    return handles;
}

std::string Hex(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(code));
    return text;
}

// Faulted covers every nonzero exit code, so a child mode must return 0 when it did its job, even
// if the input it tried failed.
enum class Ending { Finished, Faulted, Hung };

// Waits for the process; a heartbeat that stays the same for hangSeconds is a hang.
Ending Watch(const ProcessHandles& child, SharedState& shared, int hangSeconds, DWORD& exitCode,
             const std::function<void()>& tick) {
    // The clock starts here and not at the first beat, so a child's start-up before its first
    // heartbeat must also fit within hangSeconds.
    std::int32_t lastBeat = shared.heartbeat.load();
    auto lastChange = Clock::now();
    for (;;) {
        // The 100 ms wait sets the pace of the loop: the end of the process is noticed at once,
        // while the heartbeat check and the tick run about ten times a second.
        if (::WaitForSingleObject(child.process.Get(), 100) == WAIT_OBJECT_0) {
            ::GetExitCodeProcess(child.process.Get(), &exitCode);
            return exitCode == 0 ? Ending::Finished : Ending::Faulted;
        }
        const std::int32_t beat = shared.heartbeat.load();
        // Compares for any difference, not for a larger value, so the counter may wrap around.
        if (beat != lastBeat) {
            lastBeat = beat;
            lastChange = Clock::now();
        } else if (Clock::now() - lastChange > std::chrono::seconds(hangSeconds)) {
            ::TerminateProcess(child.process.Get(), 1);
            ::WaitForSingleObject(child.process.Get(), INFINITE);
            // The child was waited for after being terminated, so it can no longer write to the
            // page when the caller reads the input and stage or launches the next process. The
            // exit code is left untouched here.
            return Ending::Hung;
        }
        if (tick) tick();
    }
}

// Builds the key under which failures are grouped, for example "crash 0xc0000005 in " followed by
// the stage name. The input index stays out of it, so different inputs that die the same way in
// the same stage count as one failure. The stage must be read before another child overwrites it.
std::string EndingSignature(Ending ending, DWORD exitCode, const SharedState& shared) {
    const char* stage = StageName(static_cast<Stage>(shared.stage.load()));
    if (ending == Ending::Hung) return std::string("hang in ") + stage;
    return "crash " + Hex(exitCode) + " in " + stage;
}

class Supervisor {
public:
    Supervisor(const FuzzSettings& settings, const std::wstring& mappingName)
        : settings_(settings),
          mappingName_(mappingName),
          mapping_(SharedMapping::Create(mappingName)),
          shared_(mapping_.State()) {}

    // Each pass of the loop runs one worker over the inputs from next to the end. A worker that
    // finishes ends the loop; one that faults or hangs is recorded and replaced by another that
    // starts one input later.
    int Run() {
        const std::size_t corpusSize =
            BuildSeedCorpus(settings_.testFolder, settings_.regressionFolder).size();
        std::printf("jsonfuzz: %lld inputs, seed %llu, %zu seeds in the corpus, hang limit %d s\n",
                    static_cast<long long>(settings_.inputs), static_cast<unsigned long long>(settings_.seed),
                    corpusSize, settings_.hangSeconds);
        std::fflush(stdout);
        start_ = Clock::now();
        lastPrint_ = start_;
        std::int64_t next = 0;
        while (next < settings_.inputs) {
            // Every worker counts from 0, and its total is added to triedBefore_ once it has
            // ended. If the first worker dies on input 500, it has done 500 inputs, triedBefore_
            // becomes 501 and the next worker starts at 501. reportedCount is not reset, so
            // reports from earlier workers stay on the page.
            shared_.inputsDone.store(0);
            // Set in advance so that a worker that dies before publishing anything still moves
            // next forward by one; otherwise an old index could send the run back.
            shared_.currentIndex.store(next);
            shared_.stage.store(0);
            ProcessHandles worker =
                Launch(L"worker " + mappingName_ + L" " + std::to_wstring(settings_.seed) + L" " +
                       std::to_wstring(next) + L" " + std::to_wstring(settings_.inputs) + L" " +
                       Quoted(settings_.failureFolder) + L" " + Quoted(settings_.testFolder) + L" " +
                       Quoted(settings_.regressionFolder));
            DWORD exitCode = 0;
            const Ending ending =
                Watch(worker, shared_, settings_.hangSeconds, exitCode, [this] { PrintProgress(false); });
            triedBefore_ += shared_.inputsDone.load();
            if (ending == Ending::Finished) break;
            // The faulty input itself counts as tried.
            ++triedBefore_;
            const std::int64_t index = shared_.currentIndex.load();
            Record(EndingSignature(ending, exitCode, shared_), "", index, shared_.Input());
            ++restarts_;
            next = index + 1;
        }
        // Must come before the minimising loop, which only sees what is in failures_.
        CollectWorkerReports();
        PrintProgress(true);
        // Taken before minimising, so the rate in the summary covers the fuzzing alone.
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        for (auto& [signature, failure] : failures_) MinimiseAndSave(failure);
        PrintSummary(seconds);
        return failures_.empty() ? 0 : 1;
    }

private:
    // Only the first input for a signature is kept and printed; later ones just raise the count.
    void Record(const std::string& signature, const std::string& detail, std::int64_t index,
                const std::string& input) {
        auto found = failures_.find(signature);
        if (found != failures_.end()) {
            ++found->second.occurrences;
            return;
        }
        std::printf("jsonfuzz: input %lld: %s\n  %s\n", static_cast<long long>(index), signature.c_str(),
                    Printable(input, 200).c_str());
        std::fflush(stdout);
        failures_[signature] = Failure{signature, detail, index, input, 1};
    }

    // Merges the worker's own finds into failures_. The page holds only signature and index, so
    // the input and detail are read back from the files that Report wrote; the name built here
    // must match the one built there.
    void CollectWorkerReports() {
        const int count = std::min(shared_.reportedCount.load(), kMaxReportedFailures);
        for (int i = 0; i < count; ++i) {
            const ReportedFailure& reported = shared_.reported[i];
            const std::string signature = reported.signature;
            const std::string name = Slug(signature) + "-" + std::to_string(reported.index);
            const std::wstring base =
                settings_.failureFolder + L"\\" + std::wstring(name.begin(), name.end());
            std::string input, detail;
            // A file that cannot be read leaves its field empty, and the failure is still listed.
            try {
                input = ReadWholeFile(base + L".json");
                detail = ReadWholeFile(base + L".txt");
                // For "leak\n24 bytes per run\n" the newline is at 4, so the detail starts at 5.
                // Without a newline, npos + 1 wraps to 0 and the whole text is kept.
                detail = detail.substr(
                    std::min(detail.size(), detail.find('\n') + 1));  // after the signature line
            } catch (const Exception&) {
            }
            if (!failures_.count(signature))
                failures_[signature] = Failure{signature, detail, reported.index, input, 1};
        }
    }

    // One try in a fresh process: the signature, empty when it passes.
    std::string CheckInProcess(const std::string& input, bool leaks) {
        // Index -1 marks an input that is not part of the numbered run.
        shared_.Publish(-1, input);
        shared_.checkLeaks.store(leaks ? 1 : 0);
        // Cleared so that an answer from an earlier try cannot be taken for this one.
        CopySignature(shared_.checkSignature, "");
        ProcessHandles check = Launch(L"check " + mappingName_);
        DWORD exitCode = 0;
        const Ending ending = Watch(check, shared_, settings_.hangSeconds, exitCode, nullptr);
        if (ending != Ending::Finished) return EndingSignature(ending, exitCode, shared_);
        return shared_.checkSignature;
    }

    void MinimiseAndSave(Failure& failure) {
        // Growth between batches belongs to a series of inputs; with no input read back there is
        // nothing to shrink. No entry in savedAs_ is made, so the summary leaves out the saved
        // line.
        if (failure.input.empty() && failure.signature.rfind("memory", 0) == 0) return;
        const bool leaks = failure.signature == "leak";
        std::string smallest = failure.input;
        // First in one process, fast; a try that faults or hangs ends it, and
        // then one process per try.
        shared_.Publish(-1, failure.input);
        // Here the field carries a question, not an answer: RunMinimise reads it as the signature
        // that each candidate must keep.
        CopySignature(shared_.checkSignature, failure.signature);
        ProcessHandles minimiser = Launch(L"minimise " + mappingName_);
        DWORD exitCode = 0;
        if (Watch(minimiser, shared_, settings_.hangSeconds, exitCode, nullptr) == Ending::Finished &&
            shared_.currentIndex.load() == -1) {
            smallest = shared_.Input();
        }
        // An equal size means that the fast pass died or removed nothing. This slower pass
        // survives crashes and hangs, since each candidate has its own process, at the price of a
        // tighter budget of tries.
        if (smallest.size() == failure.input.size()) {
            smallest = Shrink(
                failure.input,
                [&](const std::string& candidate) {
                    return CheckInProcess(candidate, leaks) == failure.signature;
                },
                400, std::chrono::seconds(240));
        }
        // The minimised input must still fail as found.
        if (CheckInProcess(smallest, leaks) != failure.signature) smallest = failure.input;
        const std::string name = Slug(failure.signature) + "-" + std::to_string(failure.index);
        const std::wstring base = settings_.failureFolder + L"\\" + std::wstring(name.begin(), name.end());
        WriteWholeFile(base + L".json", failure.input);
        WriteWholeFile(base + L".min.json", smallest);
        // PrintSummary shows this field as the minimised input.
        failure.input = smallest;
        savedAs_[failure.signature] = name + ".min.json";
    }

    // The supervisor's own finds and the worker's, each signature once.
    std::size_t DistinctFailures() const {
        // During the run the worker's reports are not in failures_ yet, so they are counted from
        // the page; after CollectWorkerReports the loop adds nothing.
        std::size_t count = failures_.size();
        const int reported = std::min(shared_.reportedCount.load(), kMaxReportedFailures);
        for (int i = 0; i < reported; ++i)
            if (!failures_.count(shared_.reported[i].signature)) ++count;
        return count;
    }

    void PrintProgress(bool force) {
        const auto now = Clock::now();
        // The tick arrives about ten times a second; this lets a line through every 10 seconds at
        // most, unless forced.
        if (!force && now - lastPrint_ < std::chrono::seconds(10)) return;
        lastPrint_ = now;
        // The forced call comes after the last worker's count was added to triedBefore_, so adding
        // inputsDone again would count those inputs twice.
        const std::int64_t tried = triedBefore_ + (force ? 0 : shared_.inputsDone.load());
        const double seconds = std::chrono::duration<double>(now - start_).count();
        std::printf(
            "jsonfuzz: %lld inputs tried, %.0f per second, %zu distinct failures; heap %lld KB, committed "
            "%lld KB "
            "at the last batch end\n",
            static_cast<long long>(tried), seconds > 0 ? tried / seconds : 0.0, DistinctFailures(),
            static_cast<long long>(shared_.liveHeapBytes.load() / 1024),
            static_cast<long long>(shared_.committedBytes.load() / 1024));
        std::fflush(stdout);
    }

    void PrintSummary(double seconds) {
        std::printf(
            "\njsonfuzz: done. %lld inputs tried in %.1f s, %.0f inputs per second, %d worker restarts\n",
            static_cast<long long>(triedBefore_), seconds, seconds > 0 ? triedBefore_ / seconds : 0.0,
            restarts_);
        std::printf("jsonfuzz: memory at the last batch end: heap %lld KB, committed %lld KB\n",
                    static_cast<long long>(shared_.liveHeapBytes.load() / 1024),
                    static_cast<long long>(shared_.committedBytes.load() / 1024));
        std::printf("jsonfuzz: %zu distinct failures\n", failures_.size());
        for (const auto& [signature, failure] : failures_) {
            std::printf("\n  %s (input %lld, seen %d times)\n", signature.c_str(),
                        static_cast<long long>(failure.index), failure.occurrences);
            if (!failure.detail.empty())
                std::printf("  detail: %s\n", Printable(failure.detail, 300).c_str());
            const auto saved = savedAs_.find(signature);
            if (saved != savedAs_.end()) std::printf("  saved: %s\n", saved->second.c_str());
            std::printf("  minimised (%zu bytes): %s\n", failure.input.size(),
                        Printable(failure.input).c_str());
        }
        std::fflush(stdout);
    }

    FuzzSettings settings_;
    std::wstring mappingName_;
    // Must stay declared before shared_, which the constructor binds to the page this member maps.
    SharedMapping mapping_;
    SharedState& shared_;
    std::map<std::string, Failure> failures_;
    std::map<std::string, std::string> savedAs_;
    // Inputs tried by workers that have ended, including the ones they died on.
    std::int64_t triedBefore_ = 0;
    int restarts_ = 0;
    Clock::time_point start_;
    Clock::time_point lastPrint_;
};

}  // namespace

int RunFuzz(const FuzzSettings& settings) {
    // The folder has to exist before a worker starts, since workers write their reports into it.
    EnsureFolder(settings.failureFolder);
    // The process id keeps supervisors running at the same time on separate pages.
    const std::wstring mappingName = L"Local\\jsonfuzz-" + std::to_wstring(::GetCurrentProcessId());
    Supervisor supervisor(settings, mappingName);
    return supervisor.Run();
}

}  // namespace jsonfuzz
