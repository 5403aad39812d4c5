// The page that the supervisor and its worker process share: the input being
// tried and the stage it has reached, so that the supervisor still knows both
// when the worker faults or stops answering; progress and memory figures; and
// the failures the worker caught itself.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/Handles.h"

namespace jsonfuzz {

constexpr std::size_t kMaxInputBytes = 1 << 20;
constexpr int kMaxReportedFailures = 64;
constexpr int kSignatureChars = 160;

struct ReportedFailure {
    std::int64_t index;
    char signature[kSignatureChars];
};

struct SharedState {
    std::atomic<std::int32_t> heartbeat;  // changes at the start of every input and every step
    std::atomic<std::int32_t> stage;      // the Stage being run
    std::atomic<std::int64_t> currentIndex;
    std::atomic<std::int64_t> inputsDone;
    std::atomic<std::int32_t> inputSize;
    std::atomic<std::int64_t> liveHeapBytes;   // at the end of the last batch
    std::atomic<std::int64_t> committedBytes;  // at the end of the last batch
    std::atomic<std::int32_t> batchesGrowing;  // batches in a row whose end state grew
    std::atomic<std::int32_t> reportedCount;
    ReportedFailure reported[kMaxReportedFailures];
    // The check mode's answer: empty when the input passed.
    char checkSignature[kSignatureChars];
    std::atomic<std::int32_t> checkLeaks;  // the check mode also looks for leaks
    unsigned char input[kMaxInputBytes];

    void Publish(std::int64_t index, std::string_view bytes);
    std::string Input() const;
};

struct MappingViewTraits {
    using Value = SharedState*;
    static Value Invalid() { return nullptr; }
    static void Close(Value view) { ::UnmapViewOfFile(view); }
};

// A named page file mapping holding one SharedState, created by the
// supervisor and opened by name by its worker.
class SharedMapping {
public:
    static SharedMapping Create(const std::wstring& name);
    static SharedMapping Open(const std::wstring& name);
    SharedState* operator->() const { return view_.Get(); }
    SharedState& State() const { return *view_.Get(); }

private:
    UniqueKernelHandle mapping_;
    UniqueResource<MappingViewTraits> view_;
};

void CopySignature(char (&target)[kSignatureChars], std::string_view signature);

}  // namespace jsonfuzz
