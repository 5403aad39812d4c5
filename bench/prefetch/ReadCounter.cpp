/*
 * Tallies reads in one unsynchronised total, which starting a count resets and a registered
 * callback feeds.
 */
#include "ReadCounter.h"

#include "prereader/PreReadTesting.h"

namespace {

ReadCount counted;

void Count(std::uint32_t /*requested*/, std::uint32_t returned) {
    ++counted.reads;
    counted.bytes += returned;
}

}  // namespace

void StartCountingReads() {
    counted = {};
    prereader_testing::SetReadObserver(&Count);
}

ReadCount CountedReads() {
    return counted;
}
