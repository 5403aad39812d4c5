// The supervising process: runs the worker, restarts it after the input that
// faulted or hung, minimises every distinct failure, saves it and prints the
// figures of the run.
#pragma once

#include <cstdint>
#include <string>

namespace jsonfuzz {

struct FuzzSettings {
    std::int64_t inputs = 1000000;
    std::uint64_t seed = 1;
    std::wstring failureFolder;
    std::wstring testFolder;
    std::wstring regressionFolder;
    int hangSeconds = 10;
};

// 0 when no input failed, 1 otherwise.
int RunFuzz(const FuzzSettings& settings);

}  // namespace jsonfuzz
