// What the fuzzer does with one input: read it as an object and as an array
// (from bytes through a stream, as ANSI and as UTF-8, and as wide text), then
// count, settle, write compactly and formatted, copy, merge and release each
// document. The library's own errors are results; anything else, and a text
// the library writes but cannot read back to the same text, is a failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace jsonfuzz {

enum class Stage : std::int32_t {
    Idle,
    Load,
    ObjectView,
    ArrayView,
    Count,
    Settle,
    WriteCompact,
    WriteFormatted,
    Copy,
    Merge,
    ArrayAddAll,
    RoundTrip,
    Release,
    FileLoad,
};
const char* StageName(Stage stage);

struct ExerciseOptions {
    // Also read the input from a file with the unit-level file functions.
    bool throughFile = false;
    std::wstring scratchFile;  // where that file goes
};

struct Outcome {
    bool failed = false;
    std::string signature;  // kind and stage: equal signatures are the same fault
    std::string detail;     // the message, for the report
};

// stage, when given, is kept up to date so that a supervisor can name the
// stage of a fault that ends the process; progress, when given, counts the
// steps, so that a watchdog can tell a slow input (a 100,000-level document
// takes seconds through all its steps) from a step that never ends.
Outcome Exercise(const std::string& input, const ExerciseOptions& options, std::atomic<std::int32_t>* stage,
                 std::atomic<std::int32_t>* progress);

}  // namespace jsonfuzz
