// Counts what the pre-reader's read-through path reads, through its read
// observer: the benchmark hosts print it, so that a run proves it read what
// it should (everything, or nothing at all).
#pragma once

#include <cstdint>

struct ReadCount {
    unsigned reads = 0;
    std::uint64_t bytes = 0;
};

// From now on every read of the pre-reader is counted (one thread only).
void StartCountingReads();
ReadCount CountedReads();
