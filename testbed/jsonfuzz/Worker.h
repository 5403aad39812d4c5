// The worker process: the mutation loop, and the check and minimise modes the
// supervisor uses on a single input. It talks to the supervisor only through
// the shared page.
#pragma once

#include <cstdint>
#include <string>

namespace jsonfuzz {

struct WorkerSettings {
    std::wstring mappingName;
    std::uint64_t seed = 0;
    std::int64_t start = 0;  // inputs start to end - 1
    std::int64_t end = 0;
    std::wstring failureFolder;
    std::wstring testFolder;
    std::wstring regressionFolder;
};

int RunWorker(const WorkerSettings& settings);
// Tries the input on the shared page and leaves its signature there.
int RunCheck(const std::wstring& mappingName);
// Minimises the input on the shared page in this process for as long as it
// keeps the signature on the page; leaves the result on the page.
int RunMinimise(const std::wstring& mappingName);

// The outcome of the full exercise of one input, leaks included when asked.
std::string SignatureOf(const std::string& input, bool checkLeaks, std::string* detail);

}  // namespace jsonfuzz
