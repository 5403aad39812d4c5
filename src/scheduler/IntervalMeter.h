// Elapsed time in whole milliseconds, on the high-resolution performance
// counter, or on the wall clock (whose readings follow changes of the system
// clock) where the system has no such counter. One thread uses a meter.
#pragma once

#include <cstdint>

#include "rtl/DateTime.h"

class TIntervalMeter {
public:
    TIntervalMeter();
    // For tests: the wall-clock form even where the counter exists.
    explicit TIntervalMeter(bool useCounter);

    void Reset();
    std::int64_t ElapsedMilliseconds() const;
    bool HighResolution() const { return HighResolution_; }

    // (ticks x 1000) div frequency, truncating.
    static std::int64_t TicksToMilliseconds(std::int64_t ticks, std::int64_t frequency);

private:
    std::int64_t StartCount_ = 0;
    TDateTime StartClock_;
    std::int64_t Frequency_ = 0;
    bool HighResolution_ = false;
};
