// The worker's loop. Between inputs it watches the heap: an input after which
// more bytes are live than before is run again and again, and when the count
// keeps climbing the input leaks. Once per batch it takes the heap and the
// committed memory, so that growth from one batch to the next shows too.
#include "Worker.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "Corpus.h"
#include "Exercise.h"
#include "HeapCounter.h"
#include "Inputs.h"
#include "Mutator.h"
#include "SharedState.h"
#include "Shrink.h"
#include "json/JsonIntf.h"

namespace jsonfuzz {
namespace {

constexpr std::int64_t kBatch = 10000;
constexpr std::int64_t kWarmUpInputs = 2000;
constexpr int kWarmUpBatches = 3;
constexpr int kGrowingBatchesForFailure = 5;
constexpr std::int64_t kFileEvery = 64;

std::wstring ScratchFile() {
    wchar_t folder[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"jsonfuzz-" + std::to_wstring(::GetCurrentProcessId()) + L".json";
}

// Bytes that stay live for each further run of the input, or 0. The stage
// pointer lets the supervisor's watchdog see that the repeats make progress.
std::int64_t LeakPerRun(const std::string& input, const ExerciseOptions& options, SharedState* shared) {
    auto runTimes = [&](int times) {
        for (int i = 0; i < times; ++i) {
            if (shared) shared->heartbeat.fetch_add(1);
            Exercise(input, options, shared ? &shared->stage : nullptr,
                     shared ? &shared->heartbeat : nullptr);
        }
    };
    runTimes(3);  // first runs may fill caches that stay
    const std::int64_t base = LiveHeapBytes();
    runTimes(8);
    const std::int64_t grown = LiveHeapBytes() - base;
    if (grown <= 0) return 0;
    const std::int64_t again = LiveHeapBytes();
    runTimes(8);
    return LiveHeapBytes() - again > 0 ? grown / 8 : 0;
}

bool AlreadyReported(const SharedState& shared, const std::string& signature) {
    const int count = shared.reportedCount.load();
    for (int i = 0; i < count && i < kMaxReportedFailures; ++i)
        if (signature == shared.reported[i].signature) return true;
    return false;
}

void Report(SharedState& shared, const WorkerSettings& settings, std::int64_t index, const std::string& input,
            const std::string& signature, const std::string& detail) {
    if (AlreadyReported(shared, signature)) return;
    const int slot = shared.reportedCount.load();
    if (slot >= kMaxReportedFailures) return;
    const std::string name = Slug(signature) + "-" + std::to_string(index);
    WriteWholeFile(settings.failureFolder + L"\\" + std::wstring(name.begin(), name.end()) + L".json", input);
    WriteWholeFile(settings.failureFolder + L"\\" + std::wstring(name.begin(), name.end()) + L".txt",
                   signature + "\n" + detail + "\n");
    shared.reported[slot].index = index;
    CopySignature(shared.reported[slot].signature, signature);
    shared.reportedCount.store(slot + 1);
    std::printf("jsonfuzz: input %lld: %s\n  %s\n", static_cast<long long>(index), signature.c_str(),
                Printable(input, 200).c_str());
    std::fflush(stdout);
}

// Counts batches in a row whose end figure rose above everything seen before.
class GrowthWatch {
public:
    explicit GrowthWatch(std::int64_t slack) : slack_(slack) {}
    // true when the figure has now grown for enough batches in a row.
    bool Add(std::int64_t figure) {
        ++batches_;
        if (batches_ <= kWarmUpBatches) {
            highest_ = std::max(highest_, figure);
            return false;
        }
        if (figure > highest_ + slack_) {
            highest_ = figure;
            ++growing_;
        } else {
            growing_ = 0;
        }
        return growing_ >= kGrowingBatchesForFailure;
    }
    int Growing() const { return growing_; }

private:
    std::int64_t slack_;
    std::int64_t highest_ = 0;
    int batches_ = 0;
    int growing_ = 0;
};

}  // namespace

std::string SignatureOf(const std::string& input, bool checkLeaks, std::string* detail) {
    ExerciseOptions options;
    options.throughFile = true;
    options.scratchFile = ScratchFile();
    const Outcome outcome = Exercise(input, options, nullptr, nullptr);
    ::DeleteFileW(options.scratchFile.c_str());
    if (detail) *detail = outcome.detail;
    if (outcome.failed) return outcome.signature;
    if (checkLeaks) {
        options.throughFile = false;
        const std::int64_t leak = LeakPerRun(input, options, nullptr);
        if (leak > 0) {
            if (detail) *detail = std::to_string(leak) + " bytes per run";
            return "leak";
        }
    }
    return {};
}

int RunWorker(const WorkerSettings& settings) {
    SharedMapping mapping = SharedMapping::Open(settings.mappingName);
    SharedState& shared = mapping.State();
    const Mutator mutator(BuildSeedCorpus(settings.testFolder, settings.regressionFolder), settings.seed);

    ExerciseOptions plain;
    ExerciseOptions throughFile;
    throughFile.throughFile = true;
    throughFile.scratchFile = ScratchFile();

    GrowthWatch heapWatch(64 * 1024);
    GrowthWatch committedWatch(1024 * 1024);
    bool growthReported = false;
    std::int64_t lastLeakCheck = -kBatch;
    for (std::int64_t index = settings.start; index < settings.end; ++index) {
        const std::string input = mutator.Make(index);
        shared.Publish(index, input);
        const std::int64_t liveBefore = LiveHeapBytes();
        const ExerciseOptions& options = index % kFileEvery == 0 ? throughFile : plain;
        const Outcome outcome = Exercise(input, options, &shared.stage, &shared.heartbeat);
        if (outcome.failed) {
            Report(shared, settings, index, input, outcome.signature, outcome.detail);
        } else if (index - settings.start > kWarmUpInputs && LiveHeapBytes() > liveBefore &&
                   index - lastLeakCheck >= 100) {
            lastLeakCheck = index;
            const std::int64_t leak = LeakPerRun(input, plain, &shared);
            if (leak > 0)
                Report(shared, settings, index, input, "leak", std::to_string(leak) + " bytes per run");
        }
        shared.inputsDone.fetch_add(1);

        if ((index - settings.start + 1) % kBatch == 0) {
            // A batch ends as a prefetch pass does: the memory kept for later
            // documents goes back, so what stays is what the inputs left.
            TrimJsonMemory();
            const std::int64_t live = LiveHeapBytes();
            const std::int64_t committed = CommittedPrivateBytes();
            shared.liveHeapBytes.store(live);
            shared.committedBytes.store(committed);
            const bool heapGrows = heapWatch.Add(live);
            const bool committedGrows = committedWatch.Add(committed);
            shared.batchesGrowing.store(std::max(heapWatch.Growing(), committedWatch.Growing()));
            if ((heapGrows || committedGrows) && !growthReported) {
                growthReported = true;
                Report(shared, settings, index, input, "memory grows from batch to batch",
                       "live heap " + std::to_string(live) + " bytes, committed " +
                           std::to_string(committed) + " bytes after input " + std::to_string(index));
            }
        }
    }
    ::DeleteFileW(throughFile.scratchFile.c_str());
    shared.stage.store(0);
    return 0;
}

int RunCheck(const std::wstring& mappingName) {
    SharedMapping mapping = SharedMapping::Open(mappingName);
    SharedState& shared = mapping.State();
    ExerciseOptions options;
    options.throughFile = true;
    options.scratchFile = ScratchFile();
    std::string signature;
    const std::string input = shared.Input();
    const Outcome outcome = Exercise(input, options, &shared.stage, &shared.heartbeat);
    ::DeleteFileW(options.scratchFile.c_str());
    if (outcome.failed) {
        signature = outcome.signature;
    } else if (shared.checkLeaks.load()) {
        options.throughFile = false;
        if (LeakPerRun(input, options, &shared) > 0) signature = "leak";
    }
    CopySignature(shared.checkSignature, signature);
    return 0;
}

int RunMinimise(const std::wstring& mappingName) {
    SharedMapping mapping = SharedMapping::Open(mappingName);
    SharedState& shared = mapping.State();
    const std::string wanted = shared.checkSignature;
    const bool leaks = wanted == "leak";
    const std::string smallest = Shrink(
        shared.Input(),
        [&](const std::string& candidate) {
            // A try that faults ends this process with the page unchanged;
            // the supervisor then shrinks with a process per try.
            shared.heartbeat.fetch_add(1);
            return SignatureOf(candidate, leaks, nullptr) == wanted;
        },
        4000, std::chrono::seconds(120));
    shared.Publish(-1, smallest);
    return 0;
}

}  // namespace jsonfuzz
