/*
 * Measures elapsed time by keeping a start reading and subtracting it from a later one, both taken
 * from the source chosen at construction.
 */
#include "scheduler/IntervalMeter.h"

#include <windows.h>

namespace {

std::int64_t CounterNow() {
    LARGE_INTEGER count{};
    ::QueryPerformanceCounter(&count);
    return count.QuadPart;
}

}  // namespace

TIntervalMeter::TIntervalMeter() : TIntervalMeter(true) {}

TIntervalMeter::TIntervalMeter(bool useCounter) {
    LARGE_INTEGER frequency{};
    // Requiring a positive frequency also guards the division in TicksToMilliseconds.
    HighResolution_ = useCounter && ::QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0;
    Frequency_ = frequency.QuadPart;
    Reset();
}

void TIntervalMeter::Reset() {
    if (HighResolution_)
        StartCount_ = CounterNow();
    else
        StartClock_ = Now();
}

std::int64_t TIntervalMeter::ElapsedMilliseconds() const {
    if (HighResolution_) return TicksToMilliseconds(CounterNow() - StartCount_, Frequency_);
    const std::int64_t difference = Now().Milliseconds() - StartClock_.Milliseconds();
    return difference < 0 ? -difference : difference;
}

std::int64_t TIntervalMeter::TicksToMilliseconds(std::int64_t ticks, std::int64_t frequency) {
    // Multiplying first keeps the part below a second: 25000 ticks at 10000000 per second give 2,
    // where dividing first would give 0.
    return ticks * 1000 / frequency;
}
